// Two real td processes on a private parallel cable, at the edges of what DOS names and paths
// hold: a directory too deep to be the current directory, a tree deeper than the path limit,
// names with CP437 letters, and the free space the receiving side shows on a large disk.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/td_process.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using test::TdProcess;

// A parent of 60 characters, "C:\AAAAAAAA\...\FFFFFFFF\GGG", and below it a child of 69, deeper
// than DOS's current directory can go.
const std::string kParentHost = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGG";
const std::string kParentKeys =
    "C:\\\\AAAAAAAA\\\\BBBBBBBB\\\\CCCCCCCC\\\\DDDDDDDD\\\\EEEEEEEE\\\\FFFFFFFF\\\\GGG";

class FilesLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        sender_dir = test::make_temp_directory("limits-send");
        receiver_dir = test::make_temp_directory("limits-receive");
        shots = test::make_temp_directory("limits-shots");
        ASSERT_FALSE(sender_dir.empty());
        ASSERT_FALSE(receiver_dir.empty());
        ASSERT_FALSE(shots.empty());
    }
    void TearDown() override {
        test::remove_tree(sender_dir);
        test::remove_tree(receiver_dir);
        test::remove_tree(shots);
    }

    void put(const std::string& rel, const std::string& content) const {
        const fs::path p = fs::path(sender_dir) / rel;
        fs::create_directories(p.parent_path());
        test::write_file(p.string(), content);
    }
    std::string received(const std::string& rel) const {
        return test::read_file((fs::path(receiver_dir) / rel).string());
    }
    std::string shot(const std::string& name) const { return shots + "/" + name; }

    // The receiver waits in its main menu (Auto on) with its keys; then the sender runs its
    // keys. Both must end normally.
    void transfer(const std::string& sender_keys, const std::string& receiver_keys) {
        const std::string cable = test::unique_name("limits");
        std::vector<std::string> args = {"--lpt1=cable:" + cable, "--com1=none", "-P1"};
        if (plain) args.push_back("--plain");
        TdProcess receiver = test::start_td(receiver_dir, receiver_keys + " Esc Enter\n", args);
        EXPECT_TRUE(test::wait_for_screen(receiver, "Tandrel", 60));
        TdProcess sender = test::start_td(sender_dir, sender_keys + " Esc Enter\n", args);
        EXPECT_EQ(0, test::wait_td(sender, 120)) << test::last_screen(sender);
        EXPECT_EQ(0, test::wait_td(receiver, 120)) << test::last_screen(receiver);
        test::discard_state(sender);
        test::discard_state(receiver);
    }

    std::string sender_dir;
    std::string receiver_dir;
    std::string shots;
    bool plain = false;  // both sides without the extension: names travel as 8.3 names
};

const char* const kReceiveAll = "wait:\"Transfer Completed\"";

TEST_F(FilesLimits, APanelSendNeverTakesTheFileOfTheDirectoryDosStayedIn) {
    put(kParentHost + "/SAME.TXT", "parent");
    put(kParentHost + "/ABCDEFGH/SAME.TXT", "child");
    // The drive prompt to the parent; sorted by name the list is ".", "..", ABCDEFGH, SAME.TXT.
    // Space on ABCDEFGH, then Down and Space mark SAME.TXT of the list shown, and F1 sends it.
    transfer(
        "wait:\"Send Files\" \"S\" wait:\"Select Files\" \"D\" "
        "Home Ctrl+End \"" +
            kParentKeys +
            "\" Enter \"S\" wait:\"Sort Files by NAME\" \"N\" wait:\"Select Files\" "
            "Down Space shot:" +
            shot("space") + " Down Space F1 wait:\"Confirm\" Enter wait:\"Transfer Completed\"",
        kReceiveAll);
    const bool refused =
        test::read_file(shot("space")).find("Directory Path Too Long") != std::string::npos;
    EXPECT_TRUE(refused) << test::read_file(shot("space"));
    // Whichever list was shown, its own file arrived.
    EXPECT_EQ(refused ? "parent" : "child", received("SAME.TXT"));
}

TEST_F(FilesLimits, ATreeSendSaysWhenADirectoryWasTooDeepToSend) {
    // 40 levels D01\D02\...: "C:\D01...\D15" is 62 characters, D16 would make it 66.
    std::string rel;
    for (int level = 1; level <= 40; ++level) {
        const std::string n = (level < 10 ? "0" : "") + std::to_string(level);
        rel += (level > 1 ? "/" : "") + ("D" + n);
        put(rel + "/F" + n + ".TXT", "level " + n);
    }
    transfer(
        "wait:\"Send Files\" F6 wait:\"Select Directories\" F10 Enter wait:\"Confirm\" Enter "
        "wait:\"Directory Path Too Long\" shot:" +
            shot("sender"),
        std::string(kReceiveAll) + " shot:" + shot("receiver"));
    EXPECT_NE(std::string::npos, test::read_file(shot("sender")).find("Directory Path Too Long"));
    EXPECT_NE(std::string::npos, test::read_file(shot("receiver")).find("Transfer Completed"));
    std::string path;
    for (int level = 1; level <= 16; ++level) {
        const std::string n = (level < 10 ? "0" : "") + std::to_string(level);
        path += (level > 1 ? "/" : "") + ("D" + n);
        if (level <= 15) {
            EXPECT_EQ("level " + n, received(path + "/F" + n + ".TXT")) << level;
        } else {
            EXPECT_FALSE(fs::exists(fs::path(receiver_dir) / path)) << level;
        }
    }
}

TEST_F(FilesLimits, NamesWithCp437LettersArriveUnderThoseNames) {
    plain = true;
    put("\xc3\x89T\xc3\x89.DOC", "summer");  // ÉTÉ.DOC
    put("na\xc3\xafve.txt", "naive");        // naïve.txt: shown as NAïVE.TXT
    transfer(
        "wait:\"Send Files\" \"S\" wait:\"Select Files\" F10 F1 wait:\"Confirm\" Enter "
        "wait:\"Transfer Completed\"",
        kReceiveAll);
    EXPECT_EQ("summer", received("\xc3\x89T\xc3\x89.DOC"));
    EXPECT_EQ("naive", received("NA\xc3\xafVE.TXT"));
}

// The free-space figure of a screen's status box, in bytes ("81620340K" is 81620340 x 1024).
uint64_t free_figure(const std::string& screen) {
    size_t line_start = 0;
    for (int row = 1; row < 21 && line_start != std::string::npos; ++row)
        line_start = screen.find('\n', line_start) + 1;
    const size_t at = screen.find("Remaining", line_start);
    if (at == std::string::npos) return 0;
    size_t i = at + 9;
    while (i < screen.size() && !(screen[i] >= '0' && screen[i] <= '9'))
        ++i;
    uint64_t value = 0;
    while (i < screen.size() && screen[i] >= '0' && screen[i] <= '9')
        value = value * 10 + static_cast<uint64_t>(screen[i++] - '0');
    const size_t unit = i < screen.size() ? std::string("KMGT").find(screen[i]) : std::string::npos;
    for (size_t k = 0; unit != std::string::npos && k <= unit; ++k)
        value *= 1024;
    return value;
}

TEST_F(FilesLimits, TheReceiverShowsTheTrueFreeSpaceWhileItReceives) {
    struct statvfs vfs {};
    ASSERT_EQ(0, statvfs(receiver_dir.c_str(), &vfs));
    const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free_bytes < (5ULL << 30)) GTEST_SKIP() << "the disk has less than 5 GiB free";
    put("BIG.DAT", std::string(300000, 'b'));
    transfer(
        "wait:\"Send Files\" \"S\" wait:\"Select Files\" F10 F1 wait:\"Confirm\" Enter "
        "wait:\"Transfer Completed\"",
        "wait:\"BIG.DAT\" shot:" + shot("during") + " " + kReceiveAll + " shot:" + shot("after"));
    const uint64_t during = free_figure(test::read_file(shot("during")));
    const uint64_t after = free_figure(test::read_file(shot("after")));
    EXPECT_GT(during, 0xFFFFFFFFULL) << test::read_file(shot("during"));
    // The same disk, a moment apart: the figures agree but for what others wrote meanwhile.
    const uint64_t apart = during > after ? during - after : after - during;
    EXPECT_LT(apart, after / 50) << during << " " << after;
}

}  // namespace
}  // namespace td
