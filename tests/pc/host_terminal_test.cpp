// The terminal host on a pseudo-terminal: what td draws, what it makes of the keys it is sent, the
// request to enlarge a small terminal, and the farewell line left behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/host.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"

namespace td {
namespace {

constexpr int kReadKeys = 9;

// The child: starts the terminal host, shows a screen, reads keys and reports them on `report`.
[[noreturn]] void run_child(int report) {
    setenv("TERM", "xterm-256color", 1);
    reset_host();
    if (host_start() != 0) _exit(10);
    const char* text = "Bye \xc9\xcd\xbb";  // ╔═╗
    for (int i = 0; text[i] != 0; ++i)
        video_hw.memory[i * 2] = static_cast<uint8_t>(text[i]);
    video_hw.memory[1] = 0x1E;
    video_hw_touch();
    uint8_t keys[kReadKeys];
    for (uint8_t& k : keys)
        k = static_cast<uint8_t>(kbd_read_byte());
    if (write(report, keys, sizeof keys) != static_cast<ssize_t>(sizeof keys)) _exit(11);
    // A child program on the real terminal, then back to the full screen.
    host_suspend();
    std::printf("outside td\n");
    std::fflush(stdout);
    host_resume();
    if (kbd_read_byte() != 'z') _exit(12);
    host_stop();
    _exit(0);
}

// Reads what the child has drawn until `want` appears in it after `from` (or a few seconds pass).
bool read_until(int master, std::string& seen, const std::string& want, std::size_t from = 0) {
    for (int i = 0; i < 300; ++i) {
        if (!want.empty() && seen.find(want, from) != std::string::npos) return true;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return want.empty();
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return false;
}

void send(int master, const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(master, bytes.data(), bytes.size()));
}

TEST(HostTerminal, DrawsDecodesKeysResizesAndLeavesTheFarewellLine) {
    int report[2];
    ASSERT_EQ(0, pipe(report));
    winsize small{20, 60, 0, 0};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &small);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        run_child(report[1]);
    }
    close(report[1]);

    std::string seen;
    EXPECT_TRUE(read_until(master, seen, "enlarge")) << seen;
    EXPECT_NE(std::string::npos, seen.find("\x1b[?1049h"));   // the alternate screen
    EXPECT_EQ(std::string::npos, seen.find("\xe2\x95\x94"));  // nothing of the screen yet

    winsize fits{25, 80, 0, 0};
    ASSERT_EQ(0, ioctl(master, TIOCSWINSZ, &fits));
    EXPECT_TRUE(read_until(master, seen, "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97")) << seen;
    // 1Eh: yellow (ANSI bright colour 11) on blue (ANSI 4), as xterm-256color writes them.
    EXPECT_NE(std::string::npos, seen.find("\x1b[93m\x1b[44mB")) << seen;

    send(master, "\x1b[1;5F");  // Ctrl+End
    send(master, "\xc3\xa9");   // é
    send(master, "\x1bOP");     // F1
    send(master, "\r");
    send(master, "\x1b");  // a lone Esc, told by the pause after it
    usleep(150000);
    send(master, "x");
    send(master, "\x03");  // Ctrl+C is a key like any other

    uint8_t keys[kReadKeys] = {};
    std::size_t got = 0;
    while (got < sizeof keys) {
        pollfd p[2] = {{report[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(p, 2, 5000) <= 0) break;
        if (p[1].revents & POLLIN) read_until(master, seen, "");
        if (p[0].revents & POLLIN) {
            const ssize_t n = read(report[0], keys + got, sizeof keys - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    const uint8_t expected[kReadKeys] = {0, 117, 0x82, 0, 59, 13, 27, 'x', 3};
    ASSERT_EQ(sizeof keys, got);
    for (int i = 0; i < kReadKeys; ++i)
        EXPECT_EQ(expected[i], keys[i]) << "key byte " << i;

    // Suspended: the alternate screen is left before the child's output and entered again after
    // it, with the whole screen drawn once more.
    ASSERT_TRUE(read_until(master, seen, "outside td")) << seen;
    const std::size_t outside = seen.find("outside td");
    EXPECT_NE(std::string::npos, seen.rfind("\x1b[?1049l", outside));
    ASSERT_TRUE(read_until(master, seen, "\x1b[?1049h", outside));
    EXPECT_TRUE(read_until(master, seen, "ye \xe2\x95\x94", outside)) << seen.substr(outside);
    send(master, "z");

    read_until(master, seen, "");
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // After the alternate screen is left, the top row stays printed as the last line.
    const std::size_t left = seen.rfind("\x1b[?1049l");
    ASSERT_NE(std::string::npos, left) << seen;
    const std::string after = seen.substr(left);
    EXPECT_NE(std::string::npos, after.find("Bye \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\n"))
        << after;
    close(master);
    close(report[0]);
}

// Waits for the child on `master` to end, reading what it writes; gives its exit status or -1.
int wait_child(pid_t pid, int master, std::string& seen) {
    read_until(master, seen, "");
    int status = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A terminal type that ncurses does not know, and one without cursor addressing, are refused
// before anything is drawn, with the reason on the terminal.
TEST(HostTerminal, TerminalsThatCannotShowTheScreenAreRefused) {
    for (const char* type : {"td-no-such-terminal", "dumb"}) {
        winsize fits{25, 80, 0, 0};
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &fits);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TERM", type, 1);
            reset_host();
            const int status = host_start();
            if (status == 0) host_stop();
            _exit(status);
        }
        std::string seen;
        EXPECT_EQ(2, wait_child(pid, master, seen)) << type;
        EXPECT_NE(std::string::npos, seen.find("td: ")) << type << ": " << seen;
        if (std::string(type) == "dumb") {
            EXPECT_NE(std::string::npos, seen.find("TERM=dumb")) << seen;
        }
        close(master);
    }
}

// With ESCDELAY (milliseconds) well above the pause inside an arrow key's bytes, the key stays
// one key, as over a slow remote link.
TEST(HostTerminal, EscDelayKeepsASplitSequenceOneKey) {
    int report[2];
    ASSERT_EQ(0, pipe(report));
    winsize fits{25, 80, 0, 0};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &fits);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        setenv("TERM", "xterm-256color", 1);
        setenv("ESCDELAY", "5000", 1);
        reset_host();
        if (host_start() != 0) _exit(10);
        // The key bytes up to the closing 'x'.
        std::string keys;
        while (keys.size() < 8 && (keys.empty() || keys.back() != 'x'))
            keys += static_cast<char>(kbd_read_byte());
        host_stop();
        _exit(write(report[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()) ? 0
                                                                                              : 11);
    }
    close(report[1]);
    std::string seen;
    ASSERT_TRUE(read_until(master, seen, "\x1b[?1049h")) << seen;
    send(master, "\x1b[");
    usleep(300000);
    send(master, "A");
    send(master, "x");
    EXPECT_EQ(0, wait_child(pid, master, seen));
    char keys[8] = {};
    const ssize_t got = read(report[0], keys, sizeof keys);
    EXPECT_EQ(std::string("\0\x48x", 3), std::string(keys, got > 0 ? got : 0));  // Up, then x
    close(master);
    close(report[0]);
}

}  // namespace
}  // namespace td
