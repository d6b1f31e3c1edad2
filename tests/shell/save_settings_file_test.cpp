// The host side of the settings writer: the block's place in the program file, and the rewrite of
// a program file through a patched copy.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/program_file.h"
#include "state/settings.h"
#include "support/td_process.h"

extern char** environ;

namespace td {
namespace {

using test::read_file;

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

class ProgramFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/td-progfile-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        program_file_close(false);
        for (const auto& name : entries_of(dir_))
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// The offset found from the program headers is where the built file holds the block as built.
TEST_F(ProgramFileTest, BlockOffsetIsTheMarkersPlaceInTheRunningProgramsFile) {
    char exe[4096];
    ASSERT_TRUE(running_program_file(exe, sizeof exe));
    const int64_t offset = program_file_offset(&settings);
    ASSERT_GT(offset, 0);
    const std::string image = read_file(exe);
    ASSERT_LE(static_cast<size_t>(offset) + sizeof(SettingsBlock), image.size());
    EXPECT_EQ(0, std::memcmp(image.data() + offset, &kDefaultSettings, sizeof(SettingsBlock)));
    // An address outside the program's file-backed data has no place in the file.
    int on_stack = 0;
    EXPECT_EQ(-1, program_file_offset(&on_stack));
}

TEST_F(ProgramFileTest, CommitReplacesThePatchedFileKeepingModeAndLength) {
    const std::string path = dir_ + "/TD.EXE";
    const std::string original(200000, 'x');  // more than one copy chunk
    write_file(path, original, 0751);

    ASSERT_EQ(1, program_file_open(path.c_str()));
    char probe[4];
    EXPECT_EQ(4, program_file_read(70000, probe, 4));
    program_file_write(65530, "0123456789", 10);           // across a chunk boundary
    program_file_write(original.size() - 2, "ABCDEF", 6);  // only two bytes fit
    program_file_set_stamp(0, 0x1377);
    ASSERT_EQ(1, program_file_close(true));

    std::string expected = original;
    expected.replace(65530, 10, "0123456789");
    expected.replace(original.size() - 2, 2, "AB");
    EXPECT_EQ(expected, read_file(path));
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(0751u, after.st_mode & 07777);
    std::tm tm{};
    const time_t mtime = after.st_mtime;
    localtime_r(&mtime, &tm);
    EXPECT_EQ(23, tm.tm_mday);
    EXPECT_EQ(10, tm.tm_mon);
    EXPECT_EQ(89, tm.tm_year);
    EXPECT_EQ(0, tm.tm_hour + tm.tm_min + tm.tm_sec);
    EXPECT_EQ(std::vector<std::string>{"TD.EXE"}, entries_of(dir_));  // no copy left behind
}

TEST_F(ProgramFileTest, DroppedRewriteAndRefusedFilesLeaveEverythingAsItWas) {
    const std::string path = dir_ + "/TD.EXE";
    write_file(path, "HERE:", 0644);
    ASSERT_EQ(1, program_file_open(path.c_str()));
    program_file_write(0, "THERE", 5);
    EXPECT_EQ(1, program_file_close(false));
    EXPECT_EQ("HERE:", read_file(path));

    const std::string read_only = dir_ + "/RO.EXE";
    write_file(read_only, "HERE:", 0444);
    const std::string missing = dir_ + "/NONE.EXE";
    for (const std::string& refused : {read_only, missing, dir_}) {
        EXPECT_EQ(0, program_file_open(refused.c_str())) << refused;
    }
    EXPECT_EQ("HERE:", read_file(read_only));
    EXPECT_EQ(2u, entries_of(dir_).size());
}

// A file that changed while it was being rewritten is left as it is now, and the rewrite fails.
TEST_F(ProgramFileTest, AFileThatChangedMeanwhileIsNotReplaced) {
    const std::string path = dir_ + "/TD.EXE";
    write_file(path, "HERE:", 0644);
    ASSERT_EQ(1, program_file_open(path.c_str()));
    program_file_write(0, "THERE", 5);
    write_file(path, "HERE: and more", 0644);
    EXPECT_EQ(0, program_file_close(true));
    EXPECT_EQ("HERE: and more", read_file(path));
    EXPECT_EQ(std::vector<std::string>{"TD.EXE"}, entries_of(dir_));
}

// The point of the copy: a program file that is running cannot be opened for writing.
TEST_F(ProgramFileTest, RewritesAFileThatIsBeingExecuted) {
    const std::string path = dir_ + "/sleeper";
    write_file(path, read_file("/bin/sleep"), 0755);
    pid_t child = 0;
    char arg0[] = "sleeper";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(0, posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ));
    // posix_spawn may return before the child has replaced itself with the file.
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    const std::filesystem::path running = std::filesystem::canonical(path);
    std::error_code unread;
    while (std::filesystem::read_symlink(exe, unread) != running) std::this_thread::yield();
    struct stat before {};
    stat(path.c_str(), &before);

    ASSERT_EQ(1, program_file_open(path.c_str()));
    program_file_write(0, "\x7f", 1);
    EXPECT_EQ(1, program_file_close(true));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(read_file("/bin/sleep"), read_file(path));
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the old one's place
}

TEST_F(ProgramFileTest, FindsAnEntryIgnoringCaseAndPrefersTheExactSpelling) {
    write_file(dir_ + "/td.exe", "a", 0644);
    char found[4096];
    ASSERT_TRUE(find_host_entry(dir_.c_str(), "TD.EXE", found, sizeof found));
    EXPECT_EQ(dir_ + "/td.exe", found);
    write_file(dir_ + "/TD.EXE", "b", 0644);
    ASSERT_TRUE(find_host_entry(dir_.c_str(), "TD.EXE", found, sizeof found));
    EXPECT_EQ(dir_ + "/TD.EXE", found);
    EXPECT_FALSE(find_host_entry(dir_.c_str(), "TD.COM", found, sizeof found));
}

}  // namespace
}  // namespace td
