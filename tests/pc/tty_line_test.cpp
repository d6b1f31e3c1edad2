// The real serial port backend on a machine without serial hardware: the devices it refuses, and
// its RTS/DTR/CTS/DSR mapping through a fake of the modem-line calls on a pseudo-terminal.
#include "pc/tty_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/io_bus.h"
#include "pc/uart.h"
#include "shell/settings.h"

namespace td {
namespace {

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
    // Modem status bit 4 is CTS, bit 5 DSR; ring and carrier mean nothing here.
    const struct {
        int bits;
        uint8_t msr;
    } cases[] = {{0, 0x00},
                 {TIOCM_CTS, 0x10},
                 {TIOCM_DSR, 0x20},
                 {TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD, 0x30}};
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
        const int fd = open(pty_.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(0, tcgetattr(fd, &tio));
        close(fd);
        EXPECT_EQ(c.speed, cfgetospeed(&tio)) << c.divisor;
        EXPECT_EQ(CS8, tio.c_cflag & CSIZE);
        EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
        EXPECT_NE(0u, tio.c_cflag & CLOCAL);
    }
    EXPECT_EQ(TIOCM_RTS | TIOCM_DTR, fake_bits);  // modem control 0x03 after the set-up
}

}  // namespace
}  // namespace td
