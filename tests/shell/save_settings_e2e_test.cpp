// The settings save in the real program: a copy of the built td saves into itself from the
// options menu, and its next start begins with every saved field and the pattern.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/settings.h"
#include "support/settings_image.h"
#include "support/td_process.h"

namespace td {
namespace {

using test::block_place;

// Runs `program` headless in `dir` until it ends (killed after a minute); gives its exit status.
// `environment` holds NAME=VALUE settings of the environment for it.
int run_copy(const std::string& program, const std::string& dir, const std::string& keys,
             const std::vector<std::string>& switches,
             const std::vector<std::string>& environment = {}) {
    const std::string state = test::make_temp_directory("save-state");
    const std::string key_file = state + "/keys";
    const std::string screen_file = state + "/screen";
    test::write_file(key_file, keys);
    std::vector<std::string> args = {program, "--keys=" + key_file, "--screen=" + screen_file,
                                     "--com1=cable:" + test::unique_name("save-com"),
                                     "--lpt1=cable:" + test::unique_name("save")};
    args.insert(args.end(), switches.begin(), switches.end());
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const std::string& setting : environment) {
            const size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) != pid; waited_ms += 10) {
        if (waited_ms >= 60000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    test::remove_tree(state);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SaveSettingsRun, ACopyOfTdSavesIntoItselfAndStartsWithTheSavedSettings) {
    const std::string dir = test::make_temp_directory("save-e2e");
    const std::string copy = dir + "/TD.EXE";
    std::string image = test::read_file(TD_BINARY);
    const size_t place = block_place(image);
    ASSERT_NE(std::string::npos, place);
    // Fields that only the menus and prompts change, as an earlier save left them.
    SettingsBlock earlier = kDefaultSettings;
    earlier.date_relation = 4;
    earlier.filter_month = 7;
    earlier.filter_day = 14;
    earlier.filter_year = 2001;
    std::memset(earlier.wildcard_pattern, 0, sizeof earlier.wildcard_pattern);
    std::memcpy(earlier.wildcard_pattern, "*.TXT", 5);
    image.replace(place, sizeof earlier, reinterpret_cast<const char*>(&earlier), sizeof earlier);
    test::write_file(copy, image);
    chmod(copy.c_str(), 0755);

    // The switches change more fields for this run; the options menu's last entry saves.
    const std::string first_start = dir + "-first";
    const std::string next_start = dir + "-next";
    ASSERT_EQ(0, run_copy(copy, dir, "shot:" + first_start + " \"O\" End Enter Enter Esc Esc Enter",
                          {"-D", "-T", "-O", "-3", "-S1", "-V9.6"}));
    const std::string saved = test::read_file(copy);
    ASSERT_EQ(image.size(), saved.size());
    SettingsBlock expected = earlier;
    expected.skip_duplicates = 1;
    expected.macro_trace = 1;
    expected.send_options_on = 1;
    expected.display_language = 3;
    expected.port_index = 3;
    expected.baud_divisor = 12;
    EXPECT_EQ(0, std::memcmp(saved.data() + place, &expected, sizeof expected));
    EXPECT_EQ(0, saved.compare(0, place, image, 0, place));
    EXPECT_EQ(0, saved.compare(place + sizeof expected, std::string::npos, image,
                               place + sizeof expected, std::string::npos));
    // A program file that can be written holds the settings: no file of the user's is made.
    EXPECT_EQ("", test::read_file(std::string(std::getenv("XDG_CONFIG_HOME")) + "/td/settings"));

    // The next start, without switches, begins where the first one began.
    ASSERT_EQ(0, run_copy(copy, dir, "shot:" + next_start + " Esc Enter", {}));
    const std::string first = test::read_file(first_start);
    ASSERT_NE(std::string::npos, first.find("Optionen"));
    EXPECT_EQ(test::steady_rows(first), test::steady_rows(test::read_file(next_start)));
    test::remove_tree(first_start);
    test::remove_tree(next_start);
    test::remove_tree(dir);
}

// The second save of one run goes where the first went, although the first renamed a new file
// over the running program: here the program lives outside td's drives and is found as the
// running td.
TEST(SaveSettingsRun, TwoSavesInOneRunBothReachTheRunningProgram) {
    const std::string bin = test::make_temp_directory("save-bin");
    const std::string drive = test::make_temp_directory("save-drive");
    const std::string program = bin + "/td";
    const std::string image = test::read_file(TD_BINARY);
    const size_t place = block_place(image);
    ASSERT_NE(std::string::npos, place);
    test::write_file(program, image);
    chmod(program.c_str(), 0755);

    // Saved in German, then the language switched to English and saved again.
    const std::string shot = bin + "-shot";
    ASSERT_EQ(
        0, run_copy(program, drive,
                    "\"O\" End Enter Enter Alt+E End Enter Enter shot:" + shot + " Esc Esc Enter",
                    {"-3"}));
    const std::string screen = test::read_file(shot);
    EXPECT_EQ(std::string::npos, screen.find("Tandrel")) << screen;
    const std::string saved = test::read_file(program);
    ASSERT_EQ(image.size(), saved.size());
    SettingsBlock block;
    std::memcpy(&block, saved.data() + place, sizeof block);
    EXPECT_EQ(1, block.display_language);
    test::remove_tree(shot);
    test::remove_tree(bin);
    test::remove_tree(drive);
}

// A td the user cannot write (installed for all users): the save goes into the user's settings
// file, in $XDG_CONFIG_HOME/td or else ~/.config/td, says where, and the next start reads it
// after the program file's own settings. The program file stays as it was.
TEST(SaveSettingsRun, AnInstalledTdSavesForTheUserAndStartsWithIt) {
    const std::string image = test::read_file(TD_BINARY);
    for (const bool xdg : {true, false}) {
        const std::string bin = test::make_temp_directory("save-installed");
        const std::string drive = test::make_temp_directory("save-drive");
        const std::string home = test::make_temp_directory("save-home");
        const std::string program = bin + "/td";
        test::write_file(program, image);
        chmod(program.c_str(), 0555);  // not writable, also not for root
        chmod(bin.c_str(), 0555);
        const std::vector<std::string> environment = {
            "HOME=" + home, "XDG_CONFIG_HOME=" + (xdg ? home + "/config" : std::string())};
        const std::string user_file = home + (xdg ? "/config" : "/.config") + "/td/settings";

        const std::string first_start = drive + "-first";
        const std::string saved_shot = drive + "-saved";
        const std::string next_start = drive + "-next";
        ASSERT_EQ(0, run_copy(program, drive,
                              "shot:" + first_start + " \"O\" End Enter Enter shot:" +
                                  saved_shot + " Esc Esc Enter",
                              {"-3", "-D", "-V19"}, environment));
        EXPECT_TRUE(test::read_file(program) == image);
        const std::string saved = test::read_file(saved_shot);
        EXPECT_NE(std::string::npos, saved.find("    Optionen gespeichert in " + user_file))
            << saved;
        EXPECT_EQ(std::string::npos, saved.find("Tandrel")) << saved;
        const std::string text = test::read_file(user_file);
        EXPECT_NE(std::string::npos, text.find("\ndisplay_language=3\n")) << text;
        EXPECT_NE(std::string::npos, text.find("\nskip_duplicates=1\n")) << text;
        EXPECT_NE(std::string::npos, text.find("\nbaud_divisor=6\n")) << text;
        struct stat info {};
        stat(user_file.c_str(), &info);
        EXPECT_EQ(0600u, info.st_mode & 07777);
        stat(user_file.substr(0, user_file.rfind('/')).c_str(), &info);
        EXPECT_EQ(0700u, info.st_mode & 07777);

        // Started again without switches, it begins where the first one began.
        ASSERT_EQ(0, run_copy(program, drive, "shot:" + next_start + " Esc Enter", {}, environment));
        const std::string first = test::read_file(first_start);
        ASSERT_NE(std::string::npos, first.find("Optionen"));
        EXPECT_EQ(test::steady_rows(first), test::steady_rows(test::read_file(next_start)));

        chmod(bin.c_str(), 0755);
        for (const std::string& path : {bin, drive, home, first_start, saved_shot, next_start})
            test::remove_tree(path);
    }
}

}  // namespace
}  // namespace td
