// A headless run whose wait: never sees its text ends as a confirmed exit does (the program's
// exit handler runs: a receive in progress deletes its partial file), with exit status 3, and
// the screen file keeps the screen the wait failed on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/headless.h"
#include "pc/host.h"
#include "pc/video_memory.h"

namespace td {
namespace {

int64_t fake_time = 0;
int64_t fake_now() {
    return fake_time;
}
void fake_sleep(int64_t ms) {
    fake_time += ms;
}

int report_fd = -1;

void put(int row, const char* text) {
    for (int i = 0; text[i] != 0; ++i)
        video_hw.memory[row * 160 + i * 2] = static_cast<uint8_t>(text[i]);
}

// What the program's exit does: its own farewell screen, the final screen files, the end.
void exit_handler() {
    const std::string said = "handler " + std::to_string(host_exit_status());
    if (write(report_fd, said.data(), said.size()) < 0) _exit(100);
    put(0, "Farewell");
    host_final_screen();
    std::exit(host_exit_status());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HeadlessFail, TimedOutWaitEndsAsAConfirmedExitWithStatusThree) {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("td_headless_fail_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string keys = dir + "/keys.txt";
    const std::string screen = dir + "/screen.txt";
    std::ofstream(keys) << "wait:\"Never\" \"x\"";
    int report[2];
    ASSERT_EQ(0, pipe(report));
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        report_fd = report[1];
        reset_host();
        host_option(("--keys=" + keys).c_str());
        host_option(("--screen=" + screen).c_str());
        if (host_start() != 0) _exit(101);
        set_exit_handler(exit_handler);
        headless.now_ms = fake_now;
        headless.sleep_ms = fake_sleep;
        put(0, "Before");
        for (int i = 0; i < 100000; ++i)
            headless_wait(10);  // a menu's wait: the text never comes
        _exit(102);
    }
    close(report[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    char said[64] = {};
    const ssize_t n = read(report[0], said, sizeof said - 1);
    close(report[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(kWaitTextFailureStatus, WEXITSTATUS(status));
    EXPECT_EQ("handler 3", std::string(said, n > 0 ? static_cast<size_t>(n) : 0));
    const std::string shown = read_text(screen);
    EXPECT_EQ(0u, shown.find("Before"));
    EXPECT_EQ(std::string::npos, shown.find("Farewell"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace td
