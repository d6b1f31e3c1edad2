// Two td processes joined by the TCP null-modem on loopback: this one listens (listen:PORT), a
// forked one connects (tcp:127.0.0.1:PORT); each drives its own UART model with the serial drivers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "state/settings.h"
#include "support/td_process.h"
#include "transfer/link_control.h"

namespace td {
namespace {

void bring_up(const std::string& com1, int stall_ms) {
    reset_bios_ports();
    reset_ports();
    reset_settings();
    kbd_reset();
    io_reset();
    ports_option(("--com1=" + com1).c_str());
    ports_option("--lpt1=none");
    set_link_stall_timeout_ms(stall_ms);
    ports_start();
    settings.port_index = 3;
    settings.baud_divisor = 1;
    link_kind = kSerialLink;
    open_link();
}

// Runs `peer` in a forked process on the connecting end; returns its exit status (0 = passed).
class TcpPair : public ::testing::Test {
  protected:
    void TearDown() override {
        reset_bios_ports();
        io_reset();
    }
    void start(const std::function<int()>& peer, int stall_ms = 5000) {
        const int port = test::free_loopback_port();
        bring_up("listen:" + std::to_string(port), stall_ms);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            bring_up("tcp:127.0.0.1:" + std::to_string(port), stall_ms);
            const int r = peer();
            ports_stop();
            _exit(r);
        }
    }
    int join() {
        int status = -1;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid_ = -1;
};

std::vector<uint8_t> every_byte() {
    std::vector<uint8_t> b(300);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(255 - i);  // 0xFF first, and again at 256
    return b;
}

TEST_F(TcpPair, BytesAndBlocksBothWays) {
    start([] {
        // Codes, then a block with its checksum byte, as a transfer sends them.
        if (receive_code() != 0xFF || receive_code() != 0x00 || receive_code() != 0x41) return 1;
        std::vector<uint8_t> in(301);
        if (receive_block(in.data(), 301) != 1) return 2;
        if (std::vector<uint8_t>(in.begin(), in.end() - 1) != every_byte()) return 3;
        if (in.back() != last_block_sum) return 4;
        // And back the other way.
        const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        if (send_block(ff, 4) != 1) return 5;
        if (send_code(last_block_sum) != 1) return 6;
        return 0;
    });
    EXPECT_EQ(1, send_code(0xFF));
    EXPECT_EQ(1, send_code(0x00));
    EXPECT_EQ(1, send_code(0x41));
    const std::vector<uint8_t> out = every_byte();
    EXPECT_EQ(1, send_block(out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(1, send_code(last_block_sum));
    uint8_t back[5] = {};
    EXPECT_EQ(1, receive_block(back, 5));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFC}),
              std::vector<uint8_t>(back, back + 5));
    EXPECT_EQ(0xFC, last_block_sum);
    EXPECT_EQ(0, join());
    // Between bytes the lines idle with RTS on.
    EXPECT_EQ(0x02, port_in(port_table.serial_modem_control));
}

// The other side goes away in the middle of a block: the receive gives up as a failed link once
// the lines have been still for the stall time, and Esc still ends a wait for the next code.
TEST_F(TcpPair, PeerThatVanishesMidBlockEndsTheReceive) {
    start(
        [] {
            const uint8_t some[3] = {1, 2, 3};
            return send_block(some, 3) == 1 ? 0 : 1;  // three bytes of a longer block, then gone
        },
        500);
    uint8_t in[100];
    const int64_t begin = host_millis();
    EXPECT_EQ(0, receive_block(in, 100));
    EXPECT_LT(host_millis() - begin, 5000);
    EXPECT_TRUE(link_failed);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), std::vector<uint8_t>(in, in + 3));
    EXPECT_EQ(0, join());
    kbd_type(27);
    EXPECT_EQ(-1, receive_code());
}

}  // namespace
}  // namespace td
