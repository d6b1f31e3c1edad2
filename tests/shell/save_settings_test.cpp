// The settings writer: the prompt, the marker checks, the bytes written, the stamp, and a copy of
// a saved program file that starts with the saved settings.
#include "shell/save_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dos/dos.h"
#include "files/file_list.h"
#include "pc/program_file.h"
#include "screen/error_line.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/screen_dump.h"
#include "support/td_process.h"

namespace td {
namespace {

using test::read_file;

// A copy of this test program started with TD_SETTINGS_PROBE=FILE writes the settings it started
// with into FILE and ends before any test runs: the next start of a saved program file.
[[maybe_unused]] const bool kProbeRun = [] {
    const char* out = std::getenv("TD_SETTINGS_PROBE");
    if (out == nullptr) return false;
    if (FILE* f = std::fopen(out, "wb")) {
        std::fwrite(&settings, sizeof settings, 1, f);
        std::fclose(f);
    }
    std::_Exit(0);
}();

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    chmod(path.c_str(), mode);
}

std::string block_bytes(const SettingsBlock& block) {
    return std::string(reinterpret_cast<const char*>(&block), sizeof block);
}

class SaveSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/td-save-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        reset_settings();
        reset_screen();
        dos_reset();
        ASSERT_EQ(0, dos_add_drive('C', dir_.c_str()));
        dos_select_drive(2);
        std::snprintf(current_path, sizeof current_path, "C:\\");
        ASSERT_TRUE(running_program_file(self_, sizeof self_));
        place_ = program_file_offset(&settings);
        ASSERT_GT(place_, 0);
    }
    void TearDown() override {
        std::system(("rm -rf '" + dir_ + "'").c_str());
        dos_reset();
        reset_settings();
    }
    // Every field away from its default, and a pattern other than "*.*".
    static void change_every_field() {
        settings.color_display = 0;
        settings.fast_video = 0;
        settings.baud_divisor = 12;
        settings.port_index = 4;
        settings.skip_duplicates = 1;
        settings.auto_receive = 0;
        settings.date_relation = 5;
        settings.filter_month = 12;
        settings.filter_day = 31;
        settings.filter_year = 2099;
        settings.display_language = 3;
        settings.macro_trace = 1;
        settings.parallel_type = 0;
        settings.send_options_on = 1;
        settings.modified_only = 0;
        settings.reset_archive = 0;
        settings.hidden_mask = kHiddenOff;
        settings.same_name_directory = 0;
        std::memset(settings.wildcard_pattern, 0, sizeof settings.wildcard_pattern);
        std::snprintf(settings.wildcard_pattern, sizeof settings.wildcard_pattern, "AB??????.TXT");
    }
    std::string dir_;
    char self_[4096];
    int64_t place_ = -1;
};

TEST_F(SaveSettingsTest, DefaultNameIsTheCargoBayWithTdExe) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"C:\\", "C:\\TD.EXE"}, {"C:\\TOOLS", "C:\\TOOLS\\TD.EXE"}};
    for (const auto& c : cases) {
        std::snprintf(current_path, sizeof current_path, "%s", c.path);
        char name[65];
        default_program_file_name(name);
        EXPECT_STREQ(c.name, name);
    }
}

TEST_F(SaveSettingsTest, NamesReachDosFilesOrTheRunningProgram) {
    mkdir((dir_ + "/tools").c_str(), 0755);
    write_file(dir_ + "/td.exe", "x", 0755);
    write_file(dir_ + "/tools/TD.EXE", "x", 0755);
    const struct {
        const char* name;
        std::string host;  // empty: refers to nothing
    } cases[] = {
        {"C:\\TD.EXE", dir_ + "/td.exe"},
        {"C:\\TOOLS\\TD.EXE", dir_ + "/tools/TD.EXE"},
        {"TOOLS\\TD.EXE", dir_ + "/tools/TD.EXE"},
        {"C:\\ELSEWHERE\\TD.EXE", self_},  // td started from anywhere saves into itself
        {"C:\\TOOLS\\TD.COM", ""},
    };
    for (const auto& c : cases) {
        char host[4096] = "";
        EXPECT_EQ(!c.host.empty(), program_file_host_path(c.name, host, sizeof host)) << c.name;
        if (!c.host.empty()) {
            EXPECT_EQ(c.host, host) << c.name;
        }
        // The visit to the file's directory leaves DOS where it was.
        char directory[64] = "?";
        dos_current_directory(0, directory);
        EXPECT_EQ(2, dos_current_drive());
        EXPECT_STREQ("", directory);
    }
}

TEST_F(SaveSettingsTest, SavedCopyStartsWithEveryFieldAndThePattern) {
    const std::string copy = dir_ + "/TD.EXE";
    const std::string built = read_file(self_);
    write_file(copy, built, 0755);
    change_every_field();
    test::FakeHost host;
    host.key(13);  // the default name, C:\TD.EXE
    save_settings();
    EXPECT_EQ(0u, host.pending());

    std::string expected = built;
    expected.replace(place_, sizeof(SettingsBlock), block_bytes(settings));
    const std::string saved = read_file(copy);
    EXPECT_EQ(expected.size(), saved.size());
    EXPECT_TRUE(saved == expected) << "only the 38 and 13 bytes of the block change";
    struct stat info {};
    stat(copy.c_str(), &info);
    EXPECT_EQ(0755u, info.st_mode & 07777);
    std::tm tm{};
    const time_t mtime = info.st_mtime;
    localtime_r(&mtime, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%m-%d-%Y %H:%M:%S", &tm);
    EXPECT_STREQ("11-23-1989 00:00:00", stamp);

    // The next start of the copy begins with the saved settings.
    const std::string probe = dir_ + "/probe";
    const std::string command = "TD_SETTINGS_PROBE='" + probe + "' '" + copy + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_EQ(block_bytes(settings), read_file(probe));

    // Saving again writes the same bytes.
    test::FakeHost again;
    again.key(13);
    save_settings();
    EXPECT_TRUE(read_file(copy) == expected);
}

TEST_F(SaveSettingsTest, FailuresLeaveTheFileAndAskAgain) {
    // "HERE:" at the block's place, but no "HERE0:" behind it.
    std::string foreign(place_ + 100, '\0');
    foreign.replace(place_, 6, std::string("HERE:\0", 6));
    write_file(dir_ + "/TD.EXE", foreign, 0644);
    struct stat before {};
    stat((dir_ + "/TD.EXE").c_str(), &before);
    change_every_field();
    settings.display_language = 1;

    const struct {
        const char* typed;  // after the prompt's text is cleared
        const char* message;
    } cases[] = {
        {"C:\\TD.EXE", "Wrong Tandrel Version!"},
        {"C:\\TD.COM", "Tandrel Program Not Found!"},
    };
    for (const auto& c : cases) {
        test::FakeHost host;
        host.extended(71).extended(117).text(c.typed).key(13);  // Home, Ctrl+End, name, Enter
        host.key(27);                                           // the prompt again: Esc
        save_settings();
        EXPECT_EQ(0u, host.pending()) << c.typed;
        EXPECT_EQ(0, host.exhausted_waits()) << c.typed;
        EXPECT_NE(std::string::npos, test::screen_line(25).find(c.message)) << c.typed;
    }
    EXPECT_TRUE(read_file(dir_ + "/TD.EXE") == foreign);
    struct stat after {};
    stat((dir_ + "/TD.EXE").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtime, after.st_mtime);
}

// The user's settings file gives back every field the save writes, and a line it cannot take
// changes nothing: a file edited by hand or damaged never sets a value the program cannot hold.
TEST_F(SaveSettingsTest, UserSettingsFileLinesAndWhatIsRefused) {
    change_every_field();
    const SettingsBlock changed = settings;
    const std::string text = user_settings_text();
    reset_settings();
    std::string complaints;
    apply_user_settings_text(text, complaints);
    EXPECT_EQ("", complaints);
    EXPECT_EQ(block_bytes(changed), block_bytes(settings)) << text;

    const struct {
        const char* line;
        const char* told;  // empty: taken
    } cases[] = {
        {" display_language = 2 \r", ""},
        {"wildcard_pattern=*.txt", ""},
        {"# a remark", ""},
        {"", ""},
        {"baud_divisor=5", "1: baud_divisor cannot be 5\n"},
        {"port_index=6", "1: port_index cannot be 6\n"},
        {"hidden_mask=17", "1: hidden_mask cannot be 17\n"},
        {"filter_year=2100", "1: filter_year cannot be 2100\n"},
        {"filter_day=", "1: filter_day cannot be \n"},
        {"auto_receive=1x", "1: auto_receive cannot be 1x\n"},
        {"wildcard_pattern=ABCDEFGH.TXTX", "1: wildcard_pattern cannot be ABCDEFGH.TXTX\n"},
        {"wildcard_pattern=A B", "1: wildcard_pattern cannot be A B\n"},
        {"colour=1", "1: not a td setting: colour=1\n"},
        {"fast_video", "1: not a td setting: fast_video\n"},
    };
    for (const auto& c : cases) {
        reset_settings();
        complaints.clear();
        apply_user_settings_text(c.line, complaints);
        EXPECT_EQ(c.told, complaints) << c.line;
        if (c.told[0] != '\0') {
            EXPECT_EQ(block_bytes(kDefaultSettings), block_bytes(settings)) << c.line;
        }
    }
    reset_settings();
    complaints.clear();
    apply_user_settings_text("display_language=2\r\nwildcard_pattern=*.txt\nport_index=9\n",
                             complaints);
    EXPECT_EQ(2, settings.display_language);
    EXPECT_STREQ("*.TXT", settings.wildcard_pattern);
    EXPECT_EQ(0, settings.port_index);
    EXPECT_EQ("3: port_index cannot be 9\n", complaints);  // lines are counted from 1
}

// The user's settings file is read after the program file at start, so a save into a program
// file puts the same settings into it where there is one, and makes none where there is not.
TEST_F(SaveSettingsTest, ASaveIntoTheProgramFileKeepsAUserSettingsFileTheSame) {
    const std::string copy = dir_ + "/TD.EXE";
    write_file(copy, read_file(self_), 0755);
    const std::string user_file = user_settings_path();
    ASSERT_FALSE(user_file.empty());
    change_every_field();
    ASSERT_EQ(0, save_settings_to("C:\\TD.EXE"));
    EXPECT_EQ("", read_file(user_file));

    const std::string expected = user_settings_text();  // German, as changed
    std::string error;
    settings.display_language = 2;
    ASSERT_TRUE(write_user_settings(user_settings_text(), error)) << error;
    settings.display_language = 3;
    ASSERT_EQ(0, save_settings_to("C:\\TD.EXE"));
    EXPECT_EQ(expected, read_file(user_file));
    std::remove(user_file.c_str());

    // A settings file that is a link stays one; the file it leads to takes the settings.
    const std::string target = dir_ + "/kept-settings";
    write_file(target, "display_language=2\n", 0600);
    ASSERT_EQ(0, symlink(target.c_str(), user_file.c_str()));
    ASSERT_EQ(0, save_settings_to("C:\\TD.EXE"));
    struct stat info {};
    ASSERT_EQ(0, lstat(user_file.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(expected, read_file(target));
    std::remove(user_file.c_str());
}

}  // namespace
}  // namespace td
