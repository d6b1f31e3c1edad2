// A port that cannot carry the link ends every wait on it at once: a port the BIOS does not list,
// and a TCP null-modem whose other side closed the connection; a cable whose other end was let
// go ends every wait that gives up on a silent line. The side under test runs in a
// child with a link timeout of an hour, bounded by the test, so a wait that holds fails the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "link/ports.h"
#include "link/serial.h"
#include "link/wait.h"
#include "pc/bios_ports.h"
#include "pc/cable.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/tcp_nullmodem.h"
#include "state/settings.h"
#include "support/asleep.h"
#include "support/td_process.h"
#include "transfer/link_control.h"

namespace td {
namespace {

constexpr int kAnHour = 3600 * 1000;
constexpr int kBoundSeconds = 20;

// Runs `body` in a child: its result, or -1 when it has not ended within kBoundSeconds.
int bounded(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return test::wait_child(pid, kBoundSeconds);
}

void reset_machine() {
    reset_bios_ports();
    reset_ports();
    reset_settings();
    kbd_reset();
    io_reset();
}

struct Operation {
    const char* name;
    int (*run)();
    int failed;  // its result when the link failed
};

uint8_t buffer[128];
const Operation kOperations[] = {
    {"send_code", [] { return send_code(7); }, kLinkFailed},
    {"receive_code", [] { return receive_code(); }, kLinkFailed},
    {"send_block", [] { return send_block(buffer, 100); }, kLinkStalled},
    {"receive_block", [] { return receive_block(buffer, 100); }, kLinkStalled},
};

TEST(GonePort, AbsentPortFailsEveryOperationAtOnce) {
    struct Kind {
        const char* name;
        int16_t port_index;
        int16_t parallel_type;
    };
    const Kind kinds[] = {{"COM1", 3, 1}, {"LPT1 IBM", 0, 1}, {"LPT1 Quadram", 0, 0}};
    for (const Kind& k : kinds) {
        for (const Operation& op : kOperations) {
            const int status = bounded([&] {
                reset_machine();  // no port installed at all
                set_link_stall_timeout_ms(kAnHour);
                settings.port_index = k.port_index;
                settings.parallel_type = k.parallel_type;
                link_kind = k.port_index >= 3 ? kSerialLink : kParallelLink;
                open_link();
                if (link_port_installed()) return 1;
                if (op.run() != op.failed) return 2;
                return link_failed ? 0 : 3;
            });
            EXPECT_EQ(0, status) << k.name << " " << op.name;
        }
    }
}

void bring_up_serial(const std::string& com1, int stall_ms) {
    reset_machine();
    ports_option(("--com1=" + com1).c_str());
    ports_option("--lpt1=none");
    set_link_stall_timeout_ms(stall_ms);
    ports_start();
    settings.port_index = 3;
    settings.baud_divisor = 1;
    link_kind = kSerialLink;
    open_link();
}

// This process listens; the child connects and runs one exchange, during which this side closes
// the connection: after three bytes of the child's block, or without a word. (A code sent just
// before the close may seem taken, since the lines of a closed connection read low: the answer's
// wait fails.)
TEST(GonePort, ClosedTcpConnectionIsALostLinkAtOnce) {
    const Operation exchanges[] = {
        {"receive_code", [] { return receive_code(); }, kLinkFailed},
        {"send_code and its answer",
         [] { return send_code(7) == 1 ? receive_code() : kLinkFailed; }, kLinkFailed},
        {"receive_block", [] { return receive_block(buffer, 100); }, kLinkStalled},
    };
    for (const Operation& op : exchanges) {
        const bool block_begun = op.failed == kLinkStalled;
        const int port = test::free_loopback_port();
        bring_up_serial("listen:" + std::to_string(port), 5000);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            bring_up_serial("tcp:127.0.0.1:" + std::to_string(port), kAnHour);
            const int r = op.run();
            _exit(r == op.failed && link_failed ? 0 : 10 + r);
        }
        for (int i = 0; i < 5000 && !tcp_nullmodem_connected(*ports_line(true, 0)); ++i)
            usleep(1000);
        if (block_begun) {
            const uint8_t some[3] = {1, 2, 3};
            EXPECT_EQ(kLinkDone, send_block(some, 3));
        } else {
            EXPECT_TRUE(test::wait_asleep(pid, false));  // the child is in its wait
        }
        ports_stop();
        EXPECT_EQ(0, test::wait_child(pid, kBoundSeconds)) << op.name;
        reset_machine();
    }
}

void bring_up_parallel(const std::string& lpt1, int stall_ms, int16_t parallel_type) {
    reset_machine();
    ports_option("--com1=none");
    ports_option(("--lpt1=" + lpt1).c_str());
    set_link_stall_timeout_ms(stall_ms);
    ports_start();
    settings.port_index = 0;
    settings.parallel_type = parallel_type;
    link_kind = kParallelLink;
    open_link();
}

// The other end of a cable, held by a program that was there, is let go (the program ended, as
// the other td does once it gives up on a side that was stopped): every operation of a transfer
// under way, whose waits give up on a silent line, fails at once instead of after the link
// timeout (the lines of the gone end change once, and a wait would start its stall time again).
TEST(GonePort, CableEndLetGoIsALostLinkAtOnce) {
    struct Kind {
        const char* name;
        bool serial;
        int16_t parallel_type;
    };
    for (const Kind& k :
         {Kind{"COM1", true, 1}, Kind{"LPT1 IBM", false, 1}, Kind{"LPT1 Quadram", false, 0}}) {
        for (const Operation& op : kOperations) {
            const std::string name = "td-gone-" + std::to_string(getpid()) + "-" + op.name;
            const int status = bounded([&] {
                if (k.serial) {
                    bring_up_serial("cable:" + name, kAnHour);
                } else {
                    bring_up_parallel("cable:" + name, kAnHour, k.parallel_type);
                }
                Line other{};
                const char* reason = nullptr;
                if (cable_open(name.c_str(), &other, &reason) != 1) return 1;
                // This side sees the other end held, as in a transfer.
                port_in(k.serial ? port_table.serial_modem_status : port_table.parallel_status);
                limit_open_waits(OpenWaits::Stall);
                other.ops->close(other.self);
                if (op.run() != op.failed) return 2;
                return link_failed ? 0 : 3;
            });
            EXPECT_EQ(0, status) << k.name << " " << op.name;
            char path[512];
            cable_path(name.c_str(), path, sizeof path);
            std::remove(path);
        }
    }
}

// Only a program that was there and is gone counts: an end never taken is a side not there yet,
// and a program that takes the end after one left is the other side again (a sender calling
// finds the receiver started anew).
TEST(GonePort, CableEndGoneOnlyUntilTakenAgain) {
    const std::string name = "td-gone-" + std::to_string(getpid()) + "-again";
    bring_up_serial("cable:" + name, kAnHour);
    EXPECT_FALSE(ports_peer_gone(true, 0));
    const char* reason = nullptr;
    Line first{};
    ASSERT_EQ(1, cable_open(name.c_str(), &first, &reason)) << reason;
    EXPECT_FALSE(ports_peer_gone(true, 0));
    first.ops->close(first.self);
    EXPECT_TRUE(ports_peer_gone(true, 0));
    Line second{};
    ASSERT_EQ(1, cable_open(name.c_str(), &second, &reason)) << reason;
    EXPECT_FALSE(ports_peer_gone(true, 0));
    second.ops->close(second.self);
    ports_stop();
    reset_machine();
}

}  // namespace
}  // namespace td
