// Two real td processes on a private virtual cable: the sender picks files in its file panel, or
// whole directories in its tree, and the receiver, waiting in its main menu with Auto on, stores
// them byte for byte with their dates, times and attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/td_process.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using test::TdProcess;

// Each process takes only its private cable, never the shared default ones.
struct Cable {
    const char* name;
    std::vector<std::string> (*args)(const std::string& cable);
};

std::vector<std::string> ibm(const std::string& c) {
    return {"--lpt1=cable:" + c, "--com1=none", "-P1"};
}
std::vector<std::string> quadram(const std::string& c) {
    return {"--lpt1=cable:" + c, "--com1=none", "-P1Q"};
}
// The serial cable runs unthrottled: the speed of 115,200 baud is not what is tested here.
std::vector<std::string> serial(const std::string& c) {
    return {"--com1=cable:" + c, "--lpt1=none", "--cable-unthrottled", "-S1"};
}

class FilesEndToEnd : public ::testing::TestWithParam<Cable> {
  protected:
    void SetUp() override {
        sender_dir = test::make_temp_directory("files-send");
        receiver_dir = test::make_temp_directory("files-receive");
        shots_dir = test::make_temp_directory("files-shots");
        ASSERT_FALSE(sender_dir.empty());
        ASSERT_FALSE(receiver_dir.empty());
    }
    void TearDown() override {
        test::remove_tree(sender_dir);
        test::remove_tree(receiver_dir);
        test::remove_tree(shots_dir);
    }

    void put(const std::string& rel, const std::string& content, time_t when) {
        const fs::path p = fs::path(sender_dir) / rel;
        fs::create_directories(p.parent_path());
        test::write_file(p.string(), content);
        timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, p.c_str(), times, 0);
    }

    // Runs the receiver, then the sender with its keys (which end by waiting for "Transfer
    // Completed"); both must end normally, with the message on both screens.
    void transfer(const std::string& sender_keys) {
        const std::string cable = test::unique_name("files");
        const auto args = GetParam().args(cable);
        const std::string sender_shot = shots_dir + "/sender.txt";
        const std::string receiver_shot = shots_dir + "/receiver.txt";
        TdProcess receiver = test::start_td(
            receiver_dir, "wait:\"Transfer Completed\" shot:" + receiver_shot + " Esc Enter\n",
            args);
        // As a user would, the receiving side is up and waiting in its menu before the other
        // side calls.
        EXPECT_TRUE(test::wait_for_screen(receiver, "Tandrel", 60));
        TdProcess sender =
            test::start_td(sender_dir, sender_keys + " shot:" + sender_shot + " Esc Enter\n", args);
        EXPECT_EQ(0, test::wait_td(sender, 120));
        EXPECT_EQ(0, test::wait_td(receiver, 120));
        EXPECT_NE(std::string::npos, test::read_file(sender_shot).find("Transfer Completed"))
            << test::last_screen(sender);
        EXPECT_NE(std::string::npos, test::read_file(receiver_shot).find("Transfer Completed"))
            << test::last_screen(receiver);
        test::discard_state(sender);
        test::discard_state(receiver);
    }

    // The file arrived with the sender's bytes, modification time (to the DOS two seconds) and
    // read-only bit.
    void expect_arrived(const std::string& rel, bool with_stamp = true) {
        const std::string from = (fs::path(sender_dir) / rel).string();
        const std::string to = (fs::path(receiver_dir) / rel).string();
        ASSERT_TRUE(fs::exists(to)) << rel;
        EXPECT_EQ(test::read_file(from), test::read_file(to)) << rel;
        struct stat a {};
        struct stat b {};
        ASSERT_EQ(0, stat(from.c_str(), &a));
        ASSERT_EQ(0, stat(to.c_str(), &b));
        if (!with_stamp) return;
        EXPECT_LE(std::llabs(static_cast<long long>(a.st_mtime - b.st_mtime)), 1) << rel;
        EXPECT_EQ(a.st_mode & S_IWUSR, b.st_mode & S_IWUSR) << rel;
    }

    std::string sender_dir;
    std::string receiver_dir;
    std::string shots_dir;
};

TEST_P(FilesEndToEnd, MarkedFilesFromThePanel) {
    const time_t when = 946684740;  // 1999-12-31 23:59 UTC
    put("README.TXT", "hello, other machine\r\n", when);
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary += static_cast<char>((i * 131) % 256);
    put("DATA.BIN", binary, when + 3600);
    put("EMPTY.DAT", "", when - 86400 * 400);
    put("LOCKED.TXT", "read only", when);
    chmod((fs::path(sender_dir) / "LOCKED.TXT").c_str(), 0444);
    put("SKIPPED.TXT", "not marked", when);
    // Send Files; sort by name, so SKIPPED.TXT is last; F10 marks all, End and Space unmark
    // SKIPPED.TXT; F1 and the confirmation send the rest.
    transfer(
        "wait:\"Send Files\" \"S\" wait:\"Select Files\" \"S\" wait:\"Sort Files by NAME\" "
        "\"N\" wait:\"Select Files\" F10 End Space F1 wait:\"Confirm\" Enter "
        "wait:\"Transfer Completed\"");
    for (const char* f : {"README.TXT", "DATA.BIN", "LOCKED.TXT"})
        expect_arrived(f);
    // An empty file is created with the receiving side's own stamp.
    expect_arrived("EMPTY.DAT", false);
    EXPECT_FALSE(fs::exists(fs::path(receiver_dir) / "SKIPPED.TXT"));
}

TEST_P(FilesEndToEnd, WholeTreeFromTheDirectoryTree) {
    const time_t when = 1262304000;  // 2010-01-01
    put("PROJ/SRC/MAIN.C", "int main(void) { return 0; }\n", when);
    put("PROJ/SRC/UTIL/STR.C", "/* strings */\n", when + 60);
    put("PROJ/DOC/README", "docs\n", when + 120);
    put("TOP.TXT", "root file\n", when + 180);
    // The tree from the main menu: F10 marks every directory, the root too; Enter sends them.
    transfer(
        "wait:\"Send Files\" F6 wait:\"Select Directories\" F10 Enter wait:\"Confirm\" Enter "
        "wait:\"Transfer Completed\"");
    for (const char* f : {"PROJ/SRC/MAIN.C", "PROJ/SRC/UTIL/STR.C", "PROJ/DOC/README", "TOP.TXT"}) {
        expect_arrived(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cables, FilesEndToEnd,
                         ::testing::Values(Cable{"Ibm", ibm}, Cable{"Quadram", quadram},
                                           Cable{"Serial", serial}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace td
