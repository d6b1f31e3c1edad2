// Directories near the longest path: whatever the panel, the tree or the drive prompt lists, the
// DOS current directory is that directory, so a name from the list reaches that directory's file
// and never the file of the same name in the directory DOS stayed in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dos/dos.h"
#include "files/file_ops.h"
#include "files/files_fixture.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "panels/tree_screen.h"
#include "state/current_path.h"

namespace td {
namespace {

using test::FakeHost;
using test::screen_text;

// A parent of 60 characters, "C:\AAAAAAAA\...\FFFFFFFF\GGG".
const std::string kParentHost = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGG";
const std::string kParent = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGG";

class DeepPaths : public test::FilesFixture {
  protected:
    void SetUp() override {
        FilesFixture::SetUp();
        use_drive();
        ASSERT_EQ(60u, kParent.size());
    }
    // The parent and one child each hold SAME.TXT (their own path as content) and SUB.
    void build(const std::string& child) {
        std::error_code ec;
        std::filesystem::remove_all(host("AAAAAAAA"), ec);
        for (const std::string& dir : {kParentHost, kParentHost + "/" + child}) {
            mkdir_host(dir + "/SUB");
            write_host(dir + "/SAME.TXT", dir);
        }
    }
    static std::string message() {
        std::string s = screen_text(25, 5, 40);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

enum class Action { Erase, RenameFile, RenameDirectory };

TEST_F(DeepPaths, ActionsInAListedDirectoryReachItsOwnEntries) {
    struct Case {
        const char* child;
        bool enters;  // 64 characters: the longest path; 65 DOS could still take; 69 it cannot
    } children[] = {{"ABC", true}, {"ABCD", false}, {"ABCDEFGH", false}};
    for (const Case& c : children) {
        for (const Action action : {Action::Erase, Action::RenameFile, Action::RenameDirectory}) {
            const std::string where = std::string(c.child) + " " + std::to_string(int(action));
            build(c.child);
            const std::string child_host = kParentHost + "/" + c.child;
            scan(kParent.c_str());
            file_list.cursor = find_entry(c.child);
            ASSERT_NE(nullptr, file_list.cursor) << where;
            std::string seen;
            FakeHost space;
            space.key(' ').on_wait([&] { seen = message(); });
            file_panel();
            const bool entered = current_path == kParent + "\\" + c.child;
            EXPECT_EQ(c.enters, entered) << where;
            if (!entered) {
                // Refused: the list stays on the parent and says why.
                EXPECT_EQ(kParent, current_path) << where;
                EXPECT_EQ("Directory Path Too Long!", seen) << where;
                EXPECT_NE(nullptr, find_entry(c.child)) << where;
                continue;
            }
            FakeHost keys;
            switch (action) {
                case Action::Erase:
                    file_list.cursor = find_entry("SAME.TXT");
                    keys.key(kKeyEnter);  // yes to the confirmation
                    erase_entry();
                    EXPECT_FALSE(exists_host(child_host + "/SAME.TXT")) << where;
                    break;
                case Action::RenameFile:
                    file_list.cursor = find_entry("SAME.TXT");
                    keys.extended(kScanHome).extended(kScanCtrlEnd).text("NEW.TXT").key(kKeyEnter);
                    EXPECT_EQ(1, rename_entry()) << where;
                    EXPECT_TRUE(exists_host(child_host + "/NEW.TXT")) << where;
                    break;
                case Action::RenameDirectory:
                    file_list.cursor = find_entry("SUB");
                    keys.extended(kScanHome).extended(kScanCtrlEnd).text("NEWSUB").key(kKeyEnter);
                    EXPECT_EQ(1, rename_entry()) << where;
                    EXPECT_TRUE(exists_host(child_host + "/NEWSUB")) << where;
                    break;
            }
            // The parent's entries of the same names are untouched.
            EXPECT_TRUE(exists_host(kParentHost + "/SAME.TXT")) << where;
            EXPECT_TRUE(exists_host(kParentHost + "/SUB")) << where;
        }
    }
}

TEST_F(DeepPaths, ADirectoryDosCannotEnterIsNotListed) {
    build("ABCDEFGH");
    scan((kParent + "\\ABCDEFGH").c_str());
    EXPECT_EQ(nullptr, file_list.head);
    EXPECT_EQ(0, file_list.entry_count);
}

TEST_F(DeepPaths, DrivePromptRefusesACurrentDirectoryBeyondTheLimit) {
    // D:'s DOS current directory is 65 characters deep; "D:" would make it the list's, and a
    // directory of the first 64 characters stands beside it to be reached by mistake.
    add_drive_d();
    const std::string d = top_dir + "/d/";
    std::filesystem::create_directories(d + kParentHost + "/ABCD");
    std::filesystem::create_directories(d + kParentHost + "/ABC");
    std::ofstream(d + kParentHost + "/ABC/WRONG.TXT") << "x";
    std::string deep = "D" + kParent.substr(1) + "\\ABCD";
    ASSERT_EQ(1, dos_change_directory(deep.c_str()));
    mkdir_host("HOME");
    scan("C:\\HOME");
    FakeHost host;
    host.extended(kScanHome).extended(kScanCtrlEnd).text("D:").key(kKeyEnter);
    std::string seen;
    host.on_wait([&] {
        if (const std::string m = message(); !m.empty()) seen = m;
    });
    EXPECT_EQ(-1, enter_drive_directory());  // refused, then Esc
    EXPECT_EQ("Directory Path Too Long!", seen);
    EXPECT_STREQ("C:\\HOME", current_path);
    char dir[65];
    ASSERT_EQ(1, dos_current_directory(4, dir));
    EXPECT_EQ(deep.substr(3), dir);  // D: stays where it was
}

TEST_F(DeepPaths, LeavingTheTreeOnADirectoryTooDeepKeepsTheList) {
    mkdir_host(kParentHost + "/ABCDEFGH");
    write_host("ROOT.TXT");
    scan("C:\\");
    FakeHost host;
    host.extended(kScanEnd);  // the deepest directory, then Esc
    EXPECT_EQ(0, open_tree());
    EXPECT_STREQ("ABCDEFGH", tree.tail->name);
    EXPECT_EQ("Directory Path Too Long!", message());
    EXPECT_STREQ("C:\\", current_path);
    EXPECT_NE(nullptr, find_entry("ROOT.TXT"));
}

}  // namespace
}  // namespace td
