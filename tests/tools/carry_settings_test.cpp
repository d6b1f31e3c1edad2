// Settings saved into a td survive its replacement: the build helper that a relink and an install
// run carries them into the new program file, and only saved ones.
#include <fcntl.h>
#include <gtest/gtest.h>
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

// Runs the helper with its arguments; gives its exit status.
int carry(const std::string& mode, const std::string& from, const std::string& to) {
    const std::string command =
        std::string(TD_CARRY_SETTINGS) + " " + mode + " '" + from + "' '" + to + "' >/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

void write_program(const std::string& path, const std::string& image) {
    test::write_file(path, image);
    chmod(path.c_str(), 0755);
}

// `image` with the block at `place` set to `block`.
std::string with_block(std::string image, size_t place, const SettingsBlock& block) {
    image.replace(place, sizeof block, reinterpret_cast<const char*>(&block), sizeof block);
    return image;
}

// Runs the td at `program` headless on private cables in `drive`; the screen at its start goes
// to `shot` when that is given.
int run_td(const std::string& program, const std::string& drive, const std::string& keys,
           const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"--com1=cable:" + test::unique_name("carry-com"),
                                     "--lpt1=cable:" + test::unique_name("carry-lpt")};
    args.insert(args.end(), switches.begin(), switches.end());
    test::TdProcess process = test::start_td_program(program, drive, keys, args);
    const int status = test::wait_td(process, 60);
    test::discard_state(process);
    return status;
}

// Saved in German from the options menu, relinked (a fresh copy of the built program over it,
// between the helper's two steps), started again: the settings are those saved.
TEST(CarrySettings, ARelinkedTdStartsWithTheSettingsTheOldOneSaved) {
    const std::string build = test::make_temp_directory("carry-build");
    const std::string drive = test::make_temp_directory("carry-drive");
    const std::string program = build + "/td";
    const std::string stash = build + "/td.saved-settings";
    const std::string built = test::read_file(TD_BINARY);
    write_program(program, built);
    ASSERT_EQ(0, run_td(program, drive, "\"O\" End Enter Enter Esc Esc Enter", {"-3", "-D"}));
    const std::string saved = test::read_file(program);
    ASSERT_NE(built, saved);
    ASSERT_EQ(0, run_td(program, drive, "shot:" + build + "/before Esc Enter", {}));

    ASSERT_EQ(0, carry("take", program, stash));
    write_program(program, built);
    ASSERT_EQ(0, carry("give", stash, program));
    EXPECT_FALSE(exists(stash));
    EXPECT_EQ(saved, test::read_file(program));
    EXPECT_EQ(0755u, [&] {
        struct stat info {};
        stat(program.c_str(), &info);
        return info.st_mode & 07777;
    }());

    ASSERT_EQ(0, run_td(program, drive, "shot:" + build + "/after Esc Enter", {}));
    const std::string after = test::read_file(build + "/after");
    EXPECT_NE(std::string::npos, after.find("Optionen")) << after;
    EXPECT_EQ(test::steady_rows(test::read_file(build + "/before")), test::steady_rows(after));
    test::remove_tree(build);
    test::remove_tree(drive);
}

// What `take` makes of the program about to be replaced, with a stash left from before.
TEST(CarrySettings, OnlySavedSettingsArePutAside) {
    const std::string built = test::read_file(TD_BINARY);
    const size_t place = block_place(built);
    const size_t defaults = block_place(built, false);
    ASSERT_NE(std::string::npos, place);
    ASSERT_NE(std::string::npos, defaults);
    SettingsBlock french = kDefaultSettings;
    french.display_language = 2;
    std::memcpy(french.wildcard_pattern, "*.TXT\0\0\0\0\0\0\0", kPatternBytes);
    const std::string saved = with_block(built, place, french);
    const std::string stale(sizeof(SettingsBlock), 'x');

    struct Case {
        const char* what;
        bool program_there;
        std::string program;
        std::string stash_after;  // empty: no stash
    };
    const Case cases[] = {
        {"built-in settings", true, built, ""},
        {"settings built in by an older source", true,
         with_block(with_block(built, place, french), defaults, french), ""},
        {"saved settings", true, saved, saved.substr(place, sizeof(SettingsBlock))},
        {"no program (a link that failed)", false, "", stale},
        {"not a td", true, "#!/bin/sh\n", stale},
    };
    for (const Case& c : cases) {
        const std::string dir = test::make_temp_directory("carry-take");
        const std::string program = dir + "/td";
        const std::string stash = dir + "/stash";
        if (c.program_there) write_program(program, c.program);
        test::write_file(stash, stale);
        EXPECT_EQ(0, carry("take", program, stash)) << c.what;
        EXPECT_EQ(!c.stash_after.empty(), exists(stash)) << c.what;
        if (!c.stash_after.empty()) {
            EXPECT_EQ(c.stash_after, test::read_file(stash)) << c.what;
        }
        test::remove_tree(dir);
    }

    // Nothing put aside: the new program stays as built. The tests' copy of a program that has
    // saved settings is the program as built.
    const std::string dir = test::make_temp_directory("carry-give");
    write_program(dir + "/td", built);
    EXPECT_EQ(0, carry("give", dir + "/stash", dir + "/td"));
    EXPECT_EQ(built, test::read_file(dir + "/td"));
    write_program(dir + "/saved", saved);
    EXPECT_EQ(0, carry("defaults", dir + "/saved", dir + "/as-built"));
    EXPECT_EQ(built, test::read_file(dir + "/as-built"));
    test::remove_tree(dir);
}

// The build's own wiring, on a small program with the settings block: a relink that a save's
// old stamp brings about keeps the saved settings, and so does an install over an installed
// program that has settings saved into it.
TEST(CarrySettings, RelinkAndInstallOfABuildKeepSavedSettings) {
    const std::string top = test::make_temp_directory("carry-cmake");
    const std::string source = std::string(TD_SOURCE_DIR);
    test::write_file(top + "/CMakeLists.txt",
                     "cmake_minimum_required(VERSION 3.16...3.25)\n"
                     "project(carry_check LANGUAGES CXX)\n"
                     "set(CMAKE_CXX_STANDARD 20)\n"
                     "include(\"" +
                         source +
                         "/cmake/carry_settings.cmake\")\n"
                         "add_executable(td main.cpp \"" +
                         source +
                         "/src/state/settings.cpp\")\n"
                         "target_include_directories(td PRIVATE \"" +
                         source +
                         "/src\")\n"
                         "td_keep_saved_settings(td)\n"
                         "td_install_keeping_saved_settings(td bin)\n");
    test::write_file(top + "/main.cpp",
                     "#include \"state/settings.h\"\n"
                     "int main() { return td::settings.display_language; }\n");
    const std::string build = top + "/build";
    const std::string prefix = top + "/prefix";
    const std::string log = top + "/log";
    const auto run = [&](const std::string& arguments) {
        const std::string command =
            std::string(TD_CMAKE_COMMAND) + " " + arguments + " >>" + log + " 2>&1";
        return std::system(command.c_str());
    };
    const auto block_of = [](const std::string& path) {
        const std::string image = test::read_file(path);
        const size_t at = block_place(image);
        SettingsBlock block{};
        if (at != std::string::npos) std::memcpy(&block, image.data() + at, sizeof block);
        return block;
    };
    // A save: the block patched and the file stamped 11-23-1989.
    const auto save = [&](const std::string& path, int16_t language) {
        std::string image = test::read_file(path);
        const size_t at = block_place(image);
        ASSERT_NE(std::string::npos, at) << path;
        SettingsBlock block = kDefaultSettings;
        block.display_language = language;
        write_program(path, with_block(image, at, block));
        const timespec stamp[2] = {{0, UTIME_NOW}, {627782400, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), stamp, 0));
    };

    ASSERT_EQ(0, run("-S " + top + " -B " + build + " -DCMAKE_CXX_COMPILER=" + TD_CXX_COMPILER))
        << test::read_file(log);
    ASSERT_EQ(0, run("--build " + build)) << test::read_file(log);
    EXPECT_EQ(kDefaultSettings.display_language, block_of(build + "/td").display_language);

    save(build + "/td", 2);
    ASSERT_EQ(0, run("--build " + build)) << test::read_file(log);
    struct stat info {};
    ASSERT_EQ(0, stat((build + "/td").c_str(), &info));
    EXPECT_GT(info.st_mtime, 627782400) << "not relinked";
    EXPECT_EQ(2, block_of(build + "/td").display_language);

    ASSERT_EQ(0, run("--install " + build + " --prefix " + prefix)) << test::read_file(log);
    EXPECT_EQ(2, block_of(prefix + "/bin/td").display_language);
    save(prefix + "/bin/td", 3);
    ASSERT_EQ(0, run("--install " + build + " --prefix " + prefix)) << test::read_file(log);
    EXPECT_EQ(3, block_of(prefix + "/bin/td").display_language) << test::read_file(log);
    test::remove_tree(top);
}

}  // namespace
}  // namespace td
