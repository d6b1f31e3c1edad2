// The manual page and the bash completion say what the program does: the version the program
// gives is the manual's and the main menu's, and the completion finds the virtual cables where
// td makes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pc/cable.h"
#include "support/td_process.h"

namespace td {
namespace {

// What `command` prints on standard output.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr)
        text += buffer;
    pclose(out);
    return text;
}

TEST(Docs, OneVersionInTheProgramItsManualAndItsMainMenu) {
    const std::string version = output_of(std::string(TD_BINARY) + " --version </dev/null");
    ASSERT_EQ(0u, version.find("td ")) << version;
    const std::string number = version.substr(3, version.find('\n') - 3);
    const std::string manual = test::read_file(std::string(TD_SOURCE_DIR) + "/doc/td.1");
    const std::string footer = manual.substr(0, manual.find('\n'));
    EXPECT_NE(std::string::npos, footer.find("\"td " + number + "\"")) << footer;

    const std::string dir = test::make_temp_directory("docs");
    const std::string shot = dir + ".shot";
    test::TdProcess td = test::start_td(
        dir, "shot:" + shot, {"--lpt1=cable:" + test::unique_name("docs"), "--com1=none"});
    EXPECT_EQ(0, test::wait_td(td, 60));
    const std::string screen = test::read_file(shot);
    std::remove(shot.c_str());
    EXPECT_NE(std::string::npos, screen.substr(0, screen.find('\n')).find("─V" + number + "─"))
        << screen;
    test::discard_state(td);
    test::remove_tree(dir);
}

// The completion offers cable:NAME for each cable file there is, in $XDG_RUNTIME_DIR when it is
// set, else in td-UID of $TMPDIR (it looked in /tmp for files named as td no longer names them).
TEST(Docs, CompletionFindsTheCablesWhereTdKeepsThem) {
    const std::string dir = test::make_temp_directory("docs-cables");
    const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* saved_tmp = std::getenv("TMPDIR");
    const std::string runtime_was = saved_runtime != nullptr ? saved_runtime : "";
    const std::string tmp_was = saved_tmp != nullptr ? saved_tmp : "";
    struct Case {
        std::string runtime;  // empty: unset
        std::string tmp;
    } cases[] = {{dir + "/run", dir + "/elsewhere"}, {"", dir + "/tmp"}, {"", dir + "/tmp/"}};
    for (const Case& c : cases) {
        if (c.runtime.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        }
        setenv("TMPDIR", c.tmp.c_str(), 1);
        const std::string name = test::unique_name("completion");
        char path[512];
        cable_path(name.c_str(), path, sizeof path);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::write_file(path, "");
        const std::string found =
            output_of("bash -c 'source \"" + std::string(TD_SOURCE_DIR) +
                      "/doc/td.bash-completion\" && _td_cables'");
        EXPECT_NE(std::string::npos, found.find("cable:" + name + "\n"))
            << path << " runtime " << c.runtime << " TMPDIR " << c.tmp << ": " << found;
        std::remove(path);
    }
    if (saved_runtime != nullptr) {
        setenv("XDG_RUNTIME_DIR", runtime_was.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    if (saved_tmp != nullptr) {
        setenv("TMPDIR", tmp_was.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    test::remove_tree(dir);
}

}  // namespace
}  // namespace td
