// The TCP null-modem's byte format against a scripted socket peer.
#include "pc/tcp_nullmodem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/wait.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "pc/uart.h"
#include "support/asleep.h"
#include "support/other_user.h"

namespace td {
namespace {

using Bytes = std::vector<uint8_t>;

class TcpNullModem : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_bios_ports();
        io_reset();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        ASSERT_EQ(0, listen(listener_, 1));
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        const std::string device = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        const char* reason = nullptr;
        ASSERT_EQ(1, tcp_nullmodem_open(device.c_str(), &line_, &reason)) << reason;
        ports_install_line(true, 0, line_);
        peer_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
        for (int i = 0; i < 1000 && !tcp_nullmodem_connected(line_); ++i)
            host_sleep_us(1000);
        ASSERT_TRUE(tcp_nullmodem_connected(line_));
    }
    void TearDown() override {
        reset_bios_ports();
        io_reset();
        close(peer_);
        close(listener_);
    }
    // What the peer has received within `ms`, while our side keeps its line going.
    Bytes peer_reads(size_t count, int ms = 1000) {
        Bytes got;
        const int64_t end = host_millis() + ms;
        while (got.size() < count && host_millis() < end) {
            port_in(0x3FD);  // the line status read lets due bytes go out
            pollfd p{peer_, POLLIN, 0};
            if (poll(&p, 1, 1) == 1) {
                uint8_t b[64];
                const ssize_t n = recv(peer_, b, sizeof b, 0);
                if (n <= 0) break;
                got.insert(got.end(), b, b + n);
            }
        }
        return got;
    }
    void peer_writes(const Bytes& b) {
        ASSERT_EQ(ssize_t(b.size()), send(peer_, b.data(), b.size(), 0));
    }
    bool cts() { return (port_in(0x3FE) & kMsrCts) != 0; }
    bool cts_within(bool want, int ms = 1000) {
        const int64_t end = host_millis() + ms;
        while (host_millis() < end) {
            if (cts() == want) return true;
        }
        return false;
    }

    int listener_ = -1;
    int peer_ = -1;
    Line line_{};
};

TEST_F(TcpNullModem, StatusAtConnectAndCtsUntilThePeersFirstStatus) {
    EXPECT_EQ((Bytes{0xFF, 0x00}), peer_reads(2));
    EXPECT_FALSE(cts_within(true, 50));
    peer_writes({0xFF, 0x03});
    EXPECT_TRUE(cts_within(true));
    // Line changes go as escaped status bytes, only on a change, never with the break bit.
    port_out(0x3FC, 0x03);
    port_out(0x3FC, 0x03);
    port_out(0x3FC, 0x0B);  // OUT2 is no line
    port_out(0x3FC, 0x02);  // RTS alone
    EXPECT_EQ((Bytes{0xFF, 0x03, 0xFF, 0x01}), peer_reads(4));
    EXPECT_EQ(Bytes{}, peer_reads(1, 50));
}

TEST_F(TcpNullModem, DataByteLeavesAfterItsBitTimesAndAfterTheRtsDrop) {
    peer_reads(2);
    port_out(0x3FC, 0x02);
    EXPECT_EQ((Bytes{0xFF, 0x01}), peer_reads(2));
    port_out(0x3F8, 0xFF);  // divisor 12: about 1 ms on the line
    port_out(0x3FC, 0x00);
    port_out(0x3F8, 0x41);
    EXPECT_EQ((Bytes{0xFF, 0x00, 0xFF, 0xFF, 0x41}), peer_reads(5));
}

TEST_F(TcpNullModem, IncomingDataAndEscapes) {
    peer_writes({0x10, 0xFF, 0xFF, 0x20});
    Bytes got;
    const int64_t end = host_millis() + 1000;
    while (got.size() < 3 && host_millis() < end) {
        if (port_in(0x3FD) & kLsrDataReady) got.push_back(port_in(0x3F8));
    }
    EXPECT_EQ((Bytes{0x10, 0xFF, 0x20}), got);
}

// What the other side sent just before it closed its end is all taken, data bytes and line
// changes in their order, before the connection goes.
TEST_F(TcpNullModem, WhatCameBeforeTheCloseIsTakenFirst) {
    const struct {
        const char* what;
        Bytes sent;
        Bytes data;
    } cases[] = {{"data last", {0x41, 0x42, 0xFF, 0x03, 0x43}, {0x41, 0x42, 0x43}},
                 {"line change last", {0x41, 0xFF, 0xFF, 0xFF, 0x01}, {0x41, 0xFF}}};
    for (const auto& c : cases) {
        if (peer_ < 0) {
            TearDown();
            SetUp();
        }
        peer_reads(2);
        peer_writes(c.sent);
        close(peer_);  // before anything of it is read here
        peer_ = -1;
        Bytes got;
        bool cts_seen = false;
        // Until the connection is gone: every read takes at most one item.
        for (int reads = 0; reads < 100000 && tcp_nullmodem_connected(line_); ++reads) {
            if (cts()) cts_seen = true;
            if (port_in(0x3FD) & kLsrDataReady) got.push_back(port_in(0x3F8));
        }
        while (port_in(0x3FD) & kLsrDataReady)
            got.push_back(port_in(0x3F8));
        EXPECT_FALSE(tcp_nullmodem_connected(line_)) << c.what;
        EXPECT_EQ(c.data, got) << c.what;
        EXPECT_TRUE(cts_seen) << c.what;
        EXPECT_EQ(1u, tcp_nullmodem_losses(line_)) << c.what;
    }
}

// A byte of the receive register, or -1 when none comes (the line kept going meanwhile).
int uart_byte(int reads = 100000) {
    for (int i = 0; i < reads; ++i) {
        if (port_in(0x3FD) & kLsrDataReady) return port_in(0x3F8);
    }
    return -1;
}

// Streaming on the wire: between the status bytes with bit 3 of enter and leave, the data bytes
// as ever (FFh doubled), no line change among them; the other side's bytes in its own stream are
// stream bytes, those after its leave the handshake's, and a stream this end is not in is dropped.
TEST_F(TcpNullModem, StreamBytesOnTheWire) {
    constexpr int64_t kFar = INT64_MAX;
    EXPECT_EQ((Bytes{0xFF, 0x00}), peer_reads(2));
    peer_writes({0xFF, 0x08, 0x77, 0xFF, 0xFF, 0xFF, 0x00, 0x66});  // a stream before we enter
    EXPECT_EQ(0x66, uart_byte());
    port_out(0x3FC, 0x03);
    EXPECT_EQ((Bytes{0xFF, 0x03}), peer_reads(2));
    peer_writes({0xFF, 0x0B});  // the peer enters
    ASSERT_TRUE(line_.ops->stream_enter(line_.self));
    EXPECT_EQ((Bytes{0xFF, 0x0B}), peer_reads(2));
    const uint8_t out[] = {0x41, 0xFF, 0x0A, 0x42, 0xFF};
    StreamEnd end{};
    EXPECT_EQ(sizeof out, line_.ops->stream_write(line_.self, out, sizeof out, kFar, &end));
    EXPECT_EQ(StreamEnd::Done, end);
    EXPECT_EQ((Bytes{0x41, 0xFF, 0xFF, 0x0A, 0x42, 0xFF, 0xFF}), peer_reads(7));
    // Its stream with a line change in it (RTS off, still streaming), its leave, a code.
    peer_writes({0x10, 0xFF, 0xFF, 0xFF, 0x0A, 0x20, 0xFF, 0x03, 0x55});
    uint8_t in[4] = {};
    EXPECT_EQ(3u, line_.ops->stream_read(line_.self, in, 3, kFar, &end));
    EXPECT_EQ(StreamEnd::Done, end);
    EXPECT_EQ((Bytes{0x10, 0xFF, 0x20}), Bytes(in, in + 3));
    EXPECT_EQ(0u, line_.ops->stream_read(line_.self, in, 1, 0, &end));
    EXPECT_EQ(StreamEnd::Deadline, end);
    line_.ops->stream_leave(line_.self);
    EXPECT_EQ((Bytes{0xFF, 0x03}), peer_reads(2));
    EXPECT_EQ(0x55, uart_byte());
    EXPECT_TRUE(cts());
}

// A pulse (RTS on, then off) in one packet: a wait for CTS high still sees it.
TEST_F(TcpNullModem, PulseInOnePacketEndsAWait) {
    set_link_stall_timeout_ms(1000);
    peer_writes({0xFF, 0x00});
    ASSERT_TRUE(cts_within(false, 100) && !cts_within(true, 20));
    peer_writes({0xFF, 0x01, 0xFF, 0x00});
    host_sleep_us(20000);  // both status messages are here before the wait begins
    EXPECT_EQ(kLinkDone, wait_unkeyed(0x3FE, kMsrCts, kMsrCts));
    EXPECT_TRUE(cts_within(false));
}

// A wait blocked on the line ends when the peer sends (a line change here, sent once the wait
// sleeps) and comes back by itself when a byte of ours is due to go out.
TEST_F(TcpNullModem, BlockedWaitEndsOnThePeersBytesAndOnADueByte) {
    constexpr int64_t kForeverNs = 3600LL * 1000000000;
    peer_reads(2);
    std::atomic<pid_t> waiter_id{0};
    std::thread waiter([this, &waiter_id] {
        waiter_id = test::thread_id();
        line_.ops->block(line_.self, kForeverNs, true);
    });
    while (waiter_id == 0) std::this_thread::yield();
    EXPECT_TRUE(test::wait_asleep(waiter_id));
    peer_writes({0xFF, 0x03});
    waiter.join();
    EXPECT_TRUE(cts());
    port_out(0x3F8, 0x41);  // divisor 12: about 1 ms on the line
    pollfd p{peer_, POLLIN, 0};
    while (poll(&p, 1, 0) == 0) {
        line_.ops->block(line_.self, kForeverNs, true);
        port_in(0x3FD);  // lets the due byte go out
    }
    EXPECT_EQ(Bytes{0x41}, peer_reads(1));
}

// A peer that floods the line with garbage (escapes, status bytes with the break bit, lone
// escapes) is held back by TCP: what td holds of it stays bounded, however much is sent.
TEST_F(TcpNullModem, FloodOfGarbageStaysBounded) {
    fcntl(peer_, F_SETFL, fcntl(peer_, F_GETFL) | O_NONBLOCK);
    Bytes junk(65536);
    uint32_t x = 12345;
    for (uint8_t& b : junk) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
        if ((x & 7) == 0) b = 0xFF;
    }
    size_t sent = 0;
    const int64_t end = host_millis() + 300;
    while (host_millis() < end) {
        const ssize_t n = send(peer_, junk.data(), junk.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        for (int i = 0; i < 200; ++i) {
            port_in(0x3FE);
            port_in(0x3FD);
        }
    }
    EXPECT_GT(sent, size_t{200000});
    EXPECT_LE(tcp_nullmodem_buffered(line_), size_t{65536 + 4096 + 4096});
    EXPECT_TRUE(tcp_nullmodem_connected(line_));
}

// A connection to address:port, or -1 when it is refused or not made within a few seconds.
int connect_to(const std::string& address, int port) {
    sockaddr_storage a{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        return -1;
    }
    const int fd = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = -1;
    socklen_t error_len = sizeof error;
    if (poll(&p, 1, 5000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 ||
        error != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool reachable(const std::string& address, int port) {
    const int fd = connect_to(address, port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// An IPv4 address of this machine's that is not a loopback address, or "".
std::string outside_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (const ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

// Opens a listening line, quietly; its port from the bound address.
int open_listening(const std::string& device, Line& line, std::string& printed) {
    const char* reason = nullptr;
    ::testing::internal::CaptureStderr();
    const int ok = tcp_nullmodem_open(device.c_str(), &line, &reason);
    printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, ok) << device << ": " << reason;
    if (ok != 1) return -1;
    const std::string address = tcp_nullmodem_listen_address(line);
    return std::stoi(address.substr(address.rfind(':') + 1));
}

bool connected_within(const Line& line, int ms) {
    const int64_t end = host_millis() + ms;
    while (!tcp_nullmodem_connected(line)) {
        if (host_millis() >= end) return false;
        host_sleep_us(1000);
    }
    return true;
}

// listen:PORT is this machine's only; another address is taken when named, and each says on
// standard error where it listens.
TEST(TcpListen, LoopbackUnlessAnAddressIsNamed) {
    const std::string outside = outside_address();
    const struct {
        const char* device;
        const char* bound;
        bool from_outside;
    } cases[] = {
        {"listen:0", "127.0.0.1", false},
        {"listen:127.0.0.1:0", "127.0.0.1", false},
        {"listen:0.0.0.0:0", "0.0.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Line line{};
        std::string printed;
        const int port = open_listening(c.device, line, printed);
        ASSERT_GT(port, 0);
        const std::string address = std::string(c.bound) + ":" + std::to_string(port);
        EXPECT_EQ(address, tcp_nullmodem_listen_address(line));
        EXPECT_EQ(
            "td: " + std::string(c.device) + ": waiting for the other side on " + address + "\n",
            printed);
        const int inside = connect_to("127.0.0.1", port);
        EXPECT_GE(inside, 0);
        EXPECT_TRUE(connected_within(line, 5000));  // taken, so the next caller finds room
        if (!outside.empty()) {
            EXPECT_EQ(c.from_outside, reachable(outside, port)) << outside;
        }
        if (inside >= 0) close(inside);
        line.ops->close(line.self);
    }
    // Specs that name no port, or an empty address, are refused with the forms that work.
    for (const char* device : {"listen:", "listen::2323", "listen:127.0.0.1:", "listen:x:y"}) {
        Line line{};
        const char* reason = nullptr;
        EXPECT_EQ(0, tcp_nullmodem_open(device, &line, &reason)) << device;
    }
    if (outside.empty()) GTEST_SKIP() << "this machine has no address but loopback";
}

// A caller run by another user of this machine: turned away on loopback (it could send files into
// this user's receive), let in where the listener was told to take anyone.
TEST(TcpListen, OnLoopbackOnlyThisUsersCallersAreLetIn) {
    if (!test::other_user_available()) GTEST_SKIP() << "needs root for a second user";
    for (const bool anyone : {false, true}) {
        SCOPED_TRACE(anyone ? "listen:0.0.0.0" : "listen:PORT");
        Line line{};
        std::string printed;
        const int port = open_listening(anyone ? "listen:0.0.0.0:0" : "listen:0", line, printed);
        ASSERT_GT(port, 0);
        // The other user's caller: 1 when it was let in (our first line status came), 0 when its
        // connection was closed with nothing sent.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const uid_t other = test::kOtherUid;
            if (setgroups(0, nullptr) != 0 || setresgid(other, other, other) != 0 ||
                setresuid(other, other, other) != 0)
                _exit(3);
            const int fd = connect_to("127.0.0.1", port);
            if (fd < 0) _exit(2);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            uint8_t b = 0;
            _exit(recv(fd, &b, 1, 0) == 1 ? 1 : 0);
        }
        ::testing::internal::CaptureStderr();
        int status = 0;
        bool ended = false;
        // Serves the listener until the caller has its answer (bounded only against a hang).
        for (int i = 0; i < 30000 && !ended; ++i) {
            tcp_nullmodem_connected(line);
            ended = waitpid(child, &status, WNOHANG) == child;
            if (!ended) host_sleep_us(1000);
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(anyone ? 1 : 0, WEXITSTATUS(status));
        if (anyone) {
            EXPECT_EQ("", said);
        } else {
            EXPECT_FALSE(tcp_nullmodem_connected(line));
            EXPECT_NE(std::string::npos,
                      said.find("turned away a caller of another user (uid 65534)"))
                << said;
            // This user's caller is let in all the same.
            const int mine = connect_to("127.0.0.1", port);
            EXPECT_GE(mine, 0);
            EXPECT_TRUE(connected_within(line, 5000));
            if (mine >= 0) close(mine);
        }
        line.ops->close(line.self);
    }
}

// A caller while a connection is live is let go at once; the live one goes on.
TEST(TcpListen, OneConnectionAtATime) {
    Line line{};
    std::string printed;
    const int port = open_listening("listen:0", line, printed);
    ASSERT_GT(port, 0);
    const int first = connect_to("127.0.0.1", port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(connected_within(line, 5000));
    const int second = connect_to("127.0.0.1", port);
    ASSERT_GE(second, 0);  // the kernel takes the call; td then lets it go
    bool second_closed = false;
    const int64_t end = host_millis() + 5000;
    while (!second_closed && host_millis() < end) {
        tcp_nullmodem_connected(line);
        uint8_t b = 0;
        second_closed = recv(second, &b, 1, MSG_DONTWAIT) == 0;
        host_sleep_us(1000);
    }
    EXPECT_TRUE(second_closed);
    const uint8_t data = 0x41;
    ASSERT_EQ(1, send(first, &data, 1, 0));
    int got = -1;
    for (int i = 0; i < 5000 && got < 0; ++i) {
        got = line.ops->receive(line.self);
        if (got < 0) host_sleep_us(1000);
    }
    EXPECT_EQ(0x41, got);
    close(first);
    close(second);
    line.ops->close(line.self);
}

// A listener's wait for its connected peer is not one for something due: the check for further
// callers is no reason to sleep before the wait has gone on (a sleep on every byte's wait cost a
// transfer at 9,600 baud a quarter of its rate).
TEST(TcpListen, WaitForThePeerDoesNotSleepAtOnce) {
    Line line{};
    std::string printed;
    const int port = open_listening("listen:0", line, printed);
    ASSERT_GT(port, 0);
    const int peer = connect_to("127.0.0.1", port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(connected_within(line, 5000));
    EXPECT_EQ(-1, line.ops->receive(line.self));
    EXPECT_FALSE(line.ops->block(line.self, 3600LL * 1000000000, false));
    close(peer);
    line.ops->close(line.self);
}

// A name or a port that does not resolve leaves the port absent, with a reason that names it.
TEST(TcpNullModemOpen, HostOrPortThatDoesNotResolveIsRefused) {
    struct Case {
        const char* device;
        const char* named;
    };
    const Case cases[] = {
        {"tcp:td-no-such-host.invalid:5000", "td-no-such-host.invalid:5000"},
        {"tcp:127.0.0.1:td-no-such-service", "127.0.0.1:td-no-such-service"},
    };
    for (const Case& c : cases) {
        Line line{};
        const char* reason = nullptr;
        EXPECT_EQ(0, tcp_nullmodem_open(c.device, &line, &reason)) << c.device;
        ASSERT_NE(nullptr, reason) << c.device;
        EXPECT_NE(nullptr, std::strstr(reason, c.named)) << reason;
        EXPECT_NE(nullptr, std::strstr(reason, "does not resolve")) << reason;
    }
}

}  // namespace
}  // namespace td
