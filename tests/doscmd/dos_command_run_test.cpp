// The DOS command run in-process: the prompt, the run in the Cargo Bay's directory, the drive put
// back, the list read again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "doscmd/dos_command.h"
#include "files/file_list.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/screen_dump.h"
#include "support/td_process.h"

namespace td {
namespace {

bool listed(const char* name) {
    for (const FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (std::strcmp(e->name, name) == 0) return true;
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

class DosCommandTest : public ::testing::Test {
  protected:
    // The order matters: dos_reset clears drives left by an earlier test before C: and D: are
    // added, and the DOS directory and current_path both name C:\SUB before the list is read.
    void SetUp() override {
        char pattern[] = "/tmp/td-doscmd-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        mkdir((dir_ + "/c").c_str(), 0755);
        mkdir((dir_ + "/c/sub").c_str(), 0755);
        mkdir((dir_ + "/d").c_str(), 0755);
        reset_settings();
        reset_screen();
        reset_doscmd();
        dos_reset();
        ASSERT_EQ(0, dos_add_drive('C', (dir_ + "/c").c_str()));
        ASSERT_EQ(0, dos_add_drive('D', (dir_ + "/d").c_str()));
        dos_select_drive(2);
        ASSERT_EQ(1, dos_change_directory("C:\\SUB"));
        std::snprintf(current_path, sizeof current_path, "C:\\SUB");
        scan_directory();
        interpreter_path[0] = '\0';
    }
    void TearDown() override {
        free_file_list();
        dos_reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
        interpreter_path[0] = '\0';
    }
    std::string dir_;
};

TEST_F(DosCommandTest, RunsInTheCargoBayWhicheverDriveIsCurrent) {
    dos_select_drive(3);  // D: is current; the command still runs in C:\SUB
    test::FakeHost host;
    // Key 13 is Enter and ends the command line; the blank answers the prompt to press a key after
    // the run. No key left pending means both were taken.
    host.text("touch X").key(13).key(' ');
    EXPECT_EQ(1, dos_command());
    EXPECT_EQ(0u, host.pending());
    EXPECT_TRUE(exists(dir_ + "/c/sub/X"));
    EXPECT_EQ(3, dos_current_drive());

    // The next F4 offers the last command; an extended key ends the wait with both its bytes.
    test::FakeHost again;
    again.key(13).extended(59);
    EXPECT_EQ(1, dos_command());
    EXPECT_EQ(0u, again.pending());
    EXPECT_STREQ("touch X", dos_command_text);
}

TEST_F(DosCommandTest, TheListIsReadAgainFromTheCargoBay) {
    ASSERT_TRUE(listed(".."));
    test::FakeHost host;
    // The shell makes X in SUB and then UP one level higher. Finding X without UP shows that the
    // list comes from the Cargo Bay and not from where the shell ended.
    host.text("touch X; cd .. && touch UP").key(13).key(' ');
    EXPECT_EQ(1, dos_command());
    EXPECT_TRUE(listed("X"));
    EXPECT_FALSE(listed("UP"));
}

TEST_F(DosCommandTest, EscChangesNothing) {
    test::write_file(dir_ + "/c/sub/KEEP.TXT", "keep");
    // Read again because KEEP.TXT was written after the scan in SetUp.
    scan_directory();
    FileEntry* keep = file_list.head;
    while (keep != nullptr && std::strcmp(keep->name, "KEEP.TXT") != 0)
        keep = keep->next;
    ASSERT_NE(nullptr, keep);
    // A list read anew would have fresh entries, so the mark shows that this one survived. The
    // pointer stays usable only because Esc (27) frees nothing.
    keep->mark = 1;
    const FileEntry* head = file_list.head;
    test::FakeHost host;
    host.text("touch NO").key(27);
    EXPECT_EQ(0, dos_command());
    EXPECT_FALSE(exists(dir_ + "/c/sub/NO"));
    EXPECT_STREQ("", dos_command_text);  // the next prompt offers the last command run
    EXPECT_EQ(head, file_list.head);     // the list was neither freed nor read again
    EXPECT_EQ(1, keep->mark);
}

// The command's cd happens in a child process, so it cannot move this one; the DOS directory of C:
// (3, counted from 1) and current_path must both still name SUB.
TEST_F(DosCommandTest, ACommandThatChangesDirectoryLeavesTheCargoBay) {
    test::FakeHost host;
    host.text("cd .. && touch UP").key(13).key(' ');
    EXPECT_EQ(1, dos_command());
    EXPECT_TRUE(exists(dir_ + "/c/UP"));
    EXPECT_STREQ("C:\\SUB", current_path);
    char directory[64] = "";
    dos_current_directory(3, directory);
    EXPECT_STREQ("SUB", directory);
}

TEST_F(DosCommandTest, ComspecGetsSlashCAndTheCommandAsOneArgument) {
    const std::string script = dir_ + "/comspec";
    // The script prints a bar after each argument it gets. A command split at its blanks would
    // give "/C|copy|a|b|". ARGS is a relative name, so it also shows the directory the interpreter
    // ran in.
    test::write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > ARGS\n");
    chmod(script.c_str(), 0755);
    std::snprintf(interpreter_path, sizeof interpreter_path, "%s", script.c_str());
    test::FakeHost host;
    host.text("copy a b").key(13).key(' ');
    EXPECT_EQ(1, dos_command());
    EXPECT_EQ("/C|copy a b|", test::read_file(dir_ + "/c/sub/ARGS"));
}

}  // namespace
}  // namespace td
