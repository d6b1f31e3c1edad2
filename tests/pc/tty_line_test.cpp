// The real serial port backend on a machine without serial hardware: the devices it refuses, and
// its RTS/DTR/CTS/DSR mapping through a fake of the modem-line calls on a pseudo-terminal.
#include "pc/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/io_bus.h"
#include "pc/uart.h"
#include "state/settings.h"
#include "support/td_process.h"

namespace td {
namespace {

// No test of this program writes to /var/lock: serial lock files go to a directory named for the
// process, which only the lock tests make (TtyLock); for all others it does not exist, and a port
// opens without a lock file.
const std::string kLockDirectory =
    std::filesystem::temp_directory_path().string() + "/td-locks-" + std::to_string(getpid());
const bool kLockDirectorySet = (set_tty_lock_directory(kLockDirectory.c_str()), true);

// A pseudo-terminal pair: the backend opens the terminal end by its path.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string path;
};

std::string open_failure(const char* path) {
    Line line{};
    const char* reason = nullptr;
    EXPECT_EQ(0, tty_line_open(path, &line, &reason)) << path;
    return reason;
}

TEST(TtyLine, RefusesWhatIsNoSerialPort) {
    EXPECT_EQ("No such file or directory", open_failure("/dev/td-no-such-tty"));
    EXPECT_EQ("not a serial port", open_failure("/dev/null"));
    // A pseudo-terminal is a terminal, but it has no modem lines.
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    EXPECT_EQ(0u, open_failure(pty.path.c_str()).find("its modem lines cannot be read"));
}

// The modem lines of the fake: what this side drives and what the other side shows.
int fake_bits = 0;
std::vector<std::string> fake_calls;
bool fake_fails = false;

int fake_get(int, int* bits) {
    if (fake_fails) return -1;
    *bits = fake_bits;
    return 0;
}
int fake_raise(int, int bits) {
    fake_calls.push_back("raise " + std::to_string(bits));
    fake_bits |= bits;
    return 0;
}
int fake_drop(int, int bits) {
    fake_calls.push_back("drop " + std::to_string(bits));
    fake_bits &= ~bits;
    return 0;
}
const TtyModemOps kFake = {fake_get, fake_raise, fake_drop};

class TtyFake : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_bios_ports();
        reset_ports();
        reset_settings();
        io_reset();
        fake_bits = TIOCM_RTS | TIOCM_DTR;  // as the last user left them
        fake_calls.clear();
        fake_fails = false;
        set_tty_modem_ops(&kFake);
        ASSERT_FALSE(pty_.path.empty());
        ASSERT_TRUE(ports_option(("--com1=" + pty_.path).c_str()));
        ASSERT_TRUE(ports_option("--lpt1=none"));
        ASSERT_EQ(1, ports_start());
    }
    void TearDown() override { reset_bios_ports(); }
    Pty pty_;
};

TEST_F(TtyFake, ModemControlAndStatusBits) {
    const std::string rts = std::to_string(TIOCM_RTS);
    const std::string dtr = std::to_string(TIOCM_DTR);
    // The port opens with its lines down.
    EXPECT_EQ(std::vector<std::string>{"drop " + std::to_string(TIOCM_RTS | TIOCM_DTR)},
              fake_calls);
    fake_calls.clear();
    port_out(0x3FC, 0x03);  // DTR and RTS
    port_out(0x3FC, 0x0B);  // OUT2 is no line: nothing changes
    port_out(0x3FC, 0x02);  // RTS alone
    port_out(0x3FC, 0x00);
    EXPECT_EQ((std::vector<std::string>{"raise " + std::to_string(TIOCM_RTS | TIOCM_DTR),
                                        "drop " + dtr, "drop " + rts}),
              fake_calls);
    // Modem status bit 4 is CTS, bit 5 DSR, bit 6 RI, bit 7 DCD.
    const struct {
        int bits;
        uint8_t msr;
    } cases[] = {{0, 0x00},         {TIOCM_CTS, 0x10},
                 {TIOCM_DSR, 0x20}, {TIOCM_RI, 0x40},
                 {TIOCM_CD, 0x80},  {TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD, 0xF0}};
    for (const auto& c : cases) {
        fake_bits = c.bits;
        EXPECT_EQ(c.msr, port_in(0x3FE) & 0xF0) << c.bits;
    }
    // Lines that cannot be read any more show the other side as not ready.
    fake_bits = TIOCM_CTS;
    fake_fails = true;
    EXPECT_EQ(0x00, port_in(0x3FE) & 0xF0);
}

TEST_F(TtyFake, SetUpGivesTheLineSpeedOfTheDivisor) {
    const struct {
        int16_t divisor;
        speed_t speed;
    } cases[] = {{1, B115200}, {2, B57600}, {3, B38400}, {6, B19200}, {12, B9600}};
    link_kind = kSerialLink;
    settings.port_index = 3;
    for (const auto& c : cases) {
        settings.baud_divisor = c.divisor;
        lower_serial_lines();
        set_up_serial_port();
        termios tio{};  // the terminal end's settings, read through the master end
        ASSERT_EQ(0, tcgetattr(pty_.master, &tio));
        EXPECT_EQ(c.speed, cfgetospeed(&tio)) << c.divisor;
        EXPECT_EQ(CS8, tio.c_cflag & CSIZE);
        EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
        EXPECT_NE(0u, tio.c_cflag & CLOCAL);
    }
    EXPECT_EQ(TIOCM_RTS | TIOCM_DTR, fake_bits);  // modem control 0x03 after the set-up
}

// A process of the test's own that lives until it is ended, or (after `ended`) one that is gone.
struct OtherProcess {
    pid_t pid = fork();
    OtherProcess() {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    void end() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ~OtherProcess() { end(); }
};

// The lock file of a terminal /dev/pts/N.
std::string pty_lock(const Pty& pty) {
    return kLockDirectory + "/LCK..pts_" + pty.path.substr(std::strlen("/dev/pts/"));
}

// A port of the fake's kind, given back by the fixture, with the lock directory in place.
class TtyLock : public TtyFake {
  protected:
    void SetUp() override {
        TtyFake::SetUp();
        ports_stop();
        ASSERT_EQ(0, mkdir(kLockDirectory.c_str(), 0700));
    }
    void TearDown() override {
        test::remove_tree(kLockDirectory);
        TtyFake::TearDown();
    }
};

std::string lock_text(int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    return text;
}

// The port is td's alone: a lock file that other serial programs honour (and that td honours
// when another process holds it; one left by a process that is gone is taken over), and an
// exclusive open.
TEST_F(TtyLock, LockFileAndExclusiveOpen) {
    const std::string lock = pty_lock(pty_);
    struct stat st {};
    ASSERT_NE(0, lstat(lock.c_str(), &st)) << lock;
    OtherProcess live;
    OtherProcess gone;
    gone.end();
    const struct {
        const char* what;
        std::string lock_before;  // "" for no lock file
        const char* reason;       // null: the port opens
    } cases[] = {
        {"no lock", "", nullptr},
        {"a lock of a process that is gone", lock_text(gone.pid), nullptr},
        {"a lock of a live process", lock_text(live.pid), "in use by process"},
        {"a binary lock of a live process",
         std::string(reinterpret_cast<const char*>(&live.pid), 4), "in use by process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.lock_before.empty()) test::write_file(lock, c.lock_before);
        Line line{};
        const char* reason = nullptr;
        const int opened = tty_line_open(pty_.path.c_str(), &line, &reason);
        if (c.reason != nullptr) {
            EXPECT_EQ(0, opened);
            EXPECT_NE(std::string::npos, std::string(reason).find(c.reason)) << reason;
            EXPECT_NE(std::string::npos, std::string(reason).find(lock)) << reason;
            EXPECT_EQ(c.lock_before, test::read_file(lock));
            unlink(lock.c_str());
            continue;
        }
        ASSERT_EQ(1, opened) << reason;
        EXPECT_EQ(lock_text(getpid()), test::read_file(lock));
        // A second open fails for anyone but root; root is let through, but sees the mode.
        const int again = open(pty_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (again < 0) {
            EXPECT_EQ(EBUSY, errno);
        } else {
#ifdef TIOCGEXCL
            int exclusive = 0;
            EXPECT_EQ(0, ioctl(again, TIOCGEXCL, &exclusive));
            EXPECT_EQ(1, exclusive);
#endif
            close(again);
        }
        line.ops->close(line.self);
        EXPECT_NE(0, lstat(lock.c_str(), &st));  // given back
    }
}

// What another local user may leave at the lock's name: a FIFO (whose open for reading would wait
// for a writer for ever) or a link is no lock file, and the port is refused with the reason at
// once; a stale lock that td may not remove (another user's, in a sticky directory) is said on
// standard error and the port opens with its exclusive open alone.
TEST_F(TtyLock, WhatIsNoLockFile) {
    const std::string lock = pty_lock(pty_);
    const struct {
        const char* what;
        void (*plant)(const std::string& path);
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0644)); }},
        {"a link", [](const std::string& path) {
             ASSERT_EQ(0, symlink("/dev/null", path.c_str()));
         }},
        {"a directory", [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant(lock);
        Line line{};
        const char* reason = nullptr;
        EXPECT_EQ(0, tty_line_open(pty_.path.c_str(), &line, &reason));
        EXPECT_NE(std::string::npos, std::string(reason).find("is no lock file")) << reason;
        struct stat st {};
        EXPECT_EQ(0, lstat(lock.c_str(), &st));  // left as it was
        test::remove_tree(lock);
    }
}

TEST_F(TtyLock, StaleLockThatCannotBeRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a directory this process cannot write";
    const std::string lock = pty_lock(pty_);
    OtherProcess gone;
    gone.end();
    test::write_file(lock, lock_text(gone.pid));
    // The directory's files belong to another user, who alone may remove them: the child drops to
    // that user and opens the port.
    ASSERT_EQ(0, chmod(kLockDirectory.c_str(), 01777));
    ASSERT_EQ(0, chown(lock.c_str(), 65533, 65533));
    ASSERT_EQ(0, chown(kLockDirectory.c_str(), 65533, 65533));
    ASSERT_EQ(0, chmod(pty_.path.c_str(), 0666));
    int err[2];
    ASSERT_EQ(0, pipe(err));
    const pid_t child = fork();
    if (child == 0) {
        dup2(err[1], 2);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(4);
        Line line{};
        const char* reason = nullptr;
        if (tty_line_open(pty_.path.c_str(), &line, &reason) != 1) _exit(2);
        line.ops->close(line.self);
        _exit(0);
    }
    close(err[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << said;
    EXPECT_NE(std::string::npos, said.find("cannot be removed")) << said;
    EXPECT_NE(std::string::npos, said.find("rm " + lock)) << said;
    EXPECT_EQ(lock_text(gone.pid), test::read_file(lock));  // still there: not td's to remove
}

// Where no lock file can be made the port is opened all the same, exclusively.
TEST_F(TtyFake, NoLockDirectoryStillOpensExclusively) {
    ports_stop();
    Line line{};
    const char* reason = nullptr;
    ASSERT_EQ(1, tty_line_open(pty_.path.c_str(), &line, &reason)) << reason;
#ifdef TIOCGEXCL
    const int again = open(pty_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    EXPECT_TRUE(again < 0 || (ioctl(again, TIOCGEXCL, &exclusive) == 0 && exclusive == 1));
    if (again >= 0) close(again);
#endif
    line.ops->close(line.self);
}

// A program that exits without closing its port (as after a failed wait: of a headless run)
// leaves no lock behind.
TEST_F(TtyLock, LockGivenBackAtExit) {
    const std::string lock = pty_lock(pty_);
    const pid_t child = fork();
    if (child == 0) {
        Line line{};
        const char* reason = nullptr;
        if (tty_line_open(pty_.path.c_str(), &line, &reason) != 1) _exit(2);
        if (test::read_file(lock) != lock_text(getpid())) _exit(3);
        std::exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    struct stat st {};
    EXPECT_NE(0, lstat(lock.c_str(), &st));
}

}  // namespace
}  // namespace td
