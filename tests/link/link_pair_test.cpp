// Two td machines joined by a virtual cable: bytes, blocks, checksums, calls, garbling, stalls.
#include "link/link_pair.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/parallel.h"
#include "link/serial.h"
#include "link/wait.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "support/asleep.h"
#include "transfer/test_transfer.h"

namespace td {
namespace {

std::vector<uint8_t> pattern(int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

struct LinkCase {
    const char* name;
    LinkSetup setup;
    int block;
};

class LinkPairTest : public ::testing::TestWithParam<LinkCase> {};

// Every byte value as a code, then a data block with its checksum: the peer checks all of it and
// answers Ack when the block's last byte matched its own sum.
TEST_P(LinkPairTest, CodesAndChecksummedBlock) {
    const LinkCase& c = GetParam();
    const int n = c.block;
    LinkPeer peer(c.setup, c.setup, [n] {
        for (int v = 0; v < 256; ++v) {
            if (receive_code() != v) return 10;
        }
        std::vector<uint8_t> got(static_cast<size_t>(n) + 1);
        if (receive_block(got.data(), n + 1) != kLinkDone) return 11;
        const std::vector<uint8_t> want = pattern(n);
        if (!std::equal(want.begin(), want.end(), got.begin())) return 12;
        if (got[static_cast<size_t>(n)] != last_block_sum) return 13;
        return send_code(ControlCode::Ack) == 1 ? 0 : 14;
    });
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(1, send_code(v)) << v;
    const std::vector<uint8_t> data = pattern(n);
    ASSERT_EQ(kLinkDone, send_block(data.data(), n));
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, last_block_sum);
    ASSERT_EQ(1, send_code(last_block_sum));
    EXPECT_EQ(code_value(ControlCode::Ack), receive_code());
    EXPECT_EQ(0, peer.join());
    // Both idle again: RTS on, or 0x10 on the data port.
    if (link_kind == kSerialLink) {
        EXPECT_EQ(0x02, port_in(port_table.serial_modem_control));
    } else {
        EXPECT_EQ(0x10, port_in(port_table.parallel_data));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkPairTest,
    ::testing::Values(LinkCase{"SerialUnthrottled", {3, 1, 1, true, 5000}, 1024},
                      LinkCase{"Serial115200", {3, 1, 1, false, 5000}, 1024},
                      LinkCase{"Serial38400", {3, 1, 3, false, 5000}, 200},
                      LinkCase{"Serial9600", {3, 1, 12, false, 5000}, 40},
                      LinkCase{"Ibm", {0, 1, 1, true, 5000}, 1024},
                      LinkCase{"Quadram", {0, 0, 1, true, 5000}, 1024}),
    [](const auto& test) { return std::string(test.param.name); });

// The other side's call is noticed by the serial and the IBM call test (the Quadram one depends
// on timing; its sequence is checked against a scripted peer).
TEST(LinkPair, RemoteCallingSeesTheWakeUpCode) {
    const LinkSetup setups[] = {
        {3, 1, 1, true, 1000}, {0, 1, 1, true, 1000}, {0, 0, 1, true, 1000}};
    for (const LinkSetup& s : setups) {
        LinkPeer peer(s, s, [] {
            const int64_t end = host_millis() + 5000;
            while (host_millis() < end) {
                if (remote_calling() == 1) {
                    // On a serial link the byte still waits in the receive buffer.
                    if (link_kind == kSerialLink && receive_code() != 0) return 2;
                    return 0;
                }
            }
            return 1;
        });
        EXPECT_EQ(1, send_code(ControlCode::Wake));
        EXPECT_EQ(0, peer.join()) << "port " << s.port_index;
    }
}

TEST(LinkPair, IdleOtherSideIsNoCall) {
    const LinkSetup setups[] = {
        {3, 1, 1, true, 1000}, {0, 1, 1, true, 1000}, {0, 0, 1, true, 1000}};
    for (const LinkSetup& s : setups) {
        LinkPeer peer(s, s, [] { return 0; });
        EXPECT_EQ(0, peer.join());  // the other side is up and idle
        EXPECT_EQ(0, remote_calling());
        drain_link();  // returns at once
        if (s.port_index < 3) {
            EXPECT_EQ(0x10, port_in(port_table.parallel_data));
        }
    }
}

// Divisors that differ garble the bytes: the block's checksum no longer matches.
TEST(LinkPair, MismatchedDivisorsGarbleTheData) {
    LinkSetup mine{3, 1, 1, false, 5000};
    LinkSetup theirs{3, 1, 2, false, 5000};
    LinkPeer peer(mine, theirs, [] {
        uint8_t got[65];
        if (receive_block(got, 65) != kLinkDone) return 1;
        const std::vector<uint8_t> sent = pattern(64);
        const bool garbled = !std::equal(sent.begin(), sent.end(), got);
        return garbled && got[64] != last_block_sum ? 0 : 2;
    });
    const std::vector<uint8_t> data = pattern(64);
    ASSERT_EQ(kLinkDone, send_block(data.data(), 64));
    ASSERT_EQ(1, send_code(last_block_sum));
    EXPECT_EQ(0, peer.join());
}

// A peer that stops in the middle: the waits without a key poll give up after the stall time.
TEST(LinkPair, StoppedPeerEndsTheBlockWaits) {
    const LinkSetup setups[] = {{3, 1, 1, true, 300}, {0, 1, 1, true, 300}, {0, 0, 1, true, 300}};
    for (const LinkSetup& s : setups) {
        LinkPeer peer(s, s, [] {
            // Half a block, then the lines freeze.
            const std::vector<uint8_t> data = pattern(10);
            if (send_block(data.data(), 10) != kLinkDone) return 1;
            cable_stop(*ports_line(link_kind == kSerialLink, 0));
            return 0;
        });
        uint8_t buffer[40];
        EXPECT_EQ(kLinkStalled, receive_block(buffer, 40));
        EXPECT_TRUE(link_failed);
        open_link();
        EXPECT_FALSE(link_failed);
        EXPECT_EQ(0, peer.join());
    }
}

// An Esc typed once the receiver has taken a byte (the sender has yet to raise RTS again) does not
// lose the byte that the sender has seen taken: the receive gives it, and the next receive ends
// with the Esc although a byte waits.
TEST(LinkPair, EscAfterTheByteIsTakenEndsTheNextReceive) {
    // The receiver tells the sender through this pipe that the Esc has been typed.
    static int typed_pipe[2];
    ASSERT_EQ(0, pipe(typed_pipe));
    LinkSetup s{3, 1, 1, true, 5000};
    LinkPeer peer(s, s, [] {
        while ((port_in(port_table.serial_modem_status) & 0x10) == 0) {
        }
        port_out(port_table.serial_data, 0x42);
        port_out(port_table.serial_modem_control, 0x00);
        while ((port_in(port_table.serial_modem_status) & 0x10) != 0) {
        }
        // RTS stays off until the receiver, in its wait after the byte, has had the Esc typed
        // (a minute at most: a receiver that never types it fails below).
        pollfd typed{typed_pipe[0], POLLIN, 0};
        poll(&typed, 1, 60000);
        port_out(port_table.serial_modem_control, 0x02);
        return serial_send_byte(0x43) == 1 ? 0 : 1;
    });
    static bool typed;
    typed = false;
    static const HostInput esc_once{nullptr, nullptr,
                                    [] {
                                        if (typed || port_in(port_table.serial_modem_control) != 0)
                                            return;
                                        typed = true;
                                        kbd_type(27);
                                        if (write(typed_pipe[1], "T", 1) != 1) std::abort();
                                    },
                                    nullptr};
    set_host_input(&esc_once);
    EXPECT_EQ(0x42, serial_receive_byte());
    EXPECT_TRUE(typed);
    EXPECT_EQ(-1, serial_receive_byte());
    set_host_input(nullptr);
    kbd_reset();
    abort_typed = false;
    serial_receive_byte();  // the byte that waited, so the peer's send ends
    EXPECT_EQ(0, peer.join());
    close(typed_pipe[0]);
    close(typed_pipe[1]);
}

// Step 5 of the serial receive: the byte has been handed over, but the sender never raises RTS.
TEST(LinkPair, SerialReceiveEndsWhenTheSenderStaysSilent) {
    LinkSetup s{3, 1, 1, true, 300};
    LinkPeer peer(s, s, [] {
        // The receiver waits (it has seen RTS on) before RTS goes off: otherwise the cable may
        // show the receiver that missed state later, in the wait after the byte.
        if (!test::wait_asleep(getppid(), false)) return 2;
        port_out(port_table.serial_data, 0x42);
        port_out(port_table.serial_modem_control, 0x00);
        while ((port_in(port_table.serial_modem_status) & 0x10) != 0) {
        }
        cable_stop(*ports_line(true, 0));
        return 0;
    });
    EXPECT_EQ(kLinkFailed, receive_code());
    EXPECT_TRUE(link_failed);
    EXPECT_EQ(0, peer.join());
}

// A peer process that dies in the middle of a block is a vanished peer: the block ends as failed.
TEST(LinkPair, VanishedPeerEndsTheBlock) {
    const LinkSetup setups[] = {{3, 1, 1, true, 300}, {0, 1, 1, true, 300}};
    for (const LinkSetup& s : setups) {
        LinkPeer peer(s, s, [] {
            const std::vector<uint8_t> data = pattern(5);
            send_block(data.data(), 5);
            _exit(0);  // without giving the cable end up
            return 0;
        });
        uint8_t buffer[50];
        EXPECT_EQ(kLinkStalled, receive_block(buffer, 50));
        peer.join();
    }
}

struct NegotiationCase {
    int64_t sender_memory;
    int64_t receiver_memory;
    int agreed;  // 1 or 0
    uint16_t sender_block;
    uint16_t receiver_block;
};

TEST(LinkPair, BlockSizeNegotiation) {
    const NegotiationCase cases[] = {
        {16384 + 512, 8192 + 512, 1, 8192, 8192},  // the smaller of the two
        {8192 + 512, 16384 + 512, 1, 8192, 8192},  // the proposal when the receiver has more
        {16384 + 512, 256, 0, 16384, 0},           // receiver max 0: refused
        {256, 16384 + 512, 0, 0, 16384},           // sender max 0 proposes 0, gets 16,384 back
        {1 << 30, 1 << 30, 1, 23040, 23040},       // two seconds of the line at 115,200 baud
        {16384 + 512, 8192 + 255, 1, 7168, 7168},  // under 256 bytes over: one KiB less
    };
    for (const NegotiationCase& c : cases) {
        LinkSetup s{3, 1, 1, true, 2000};
        const NegotiationCase nc = c;
        LinkPeer peer(s, s, [nc] {
            set_free_memory_override(nc.receiver_memory);
            if (work_out_block_sizes(last_transfer()) != 1) return 1;
            if (receive_code() != code_value(ControlCode::Negotiate)) return 2;
            if (answer_block_size(last_transfer()) != 1) return 3;
            return last_transfer().block_size == nc.receiver_block &&
                           last_transfer().block_length == last_transfer().block_size
                       ? 0
                       : 4;
        });
        set_free_memory_override(c.sender_memory);
        ASSERT_EQ(1, work_out_block_sizes(last_transfer()));
        EXPECT_EQ(c.agreed, negotiate_block_size(last_transfer()))
            << c.sender_memory << " " << c.receiver_memory;
        EXPECT_EQ(c.sender_block, last_transfer().block_size);
        EXPECT_EQ(0, peer.join()) << c.sender_memory << " " << c.receiver_memory;
    }
}

TEST(LinkPair, HeaderIsSentAgainAfterAnUnknownAnswer) {
    LinkSetup s{0, 1, 1, true, 2000};
    FileEntry entry{};
    entry.attribute = 0x21;
    entry.time = 0x1234;
    entry.date = 0x5678;
    entry.size = 0x9ABCDEF0;
    std::memcpy(entry.name, "REPORT.TXT", 11);
    entry.mark = 1;
    const FileEntry e = entry;
    LinkPeer peer(s, s, [e] {
        for (int answer : {7, 6}) {
            if (receive_code() != code_value(ControlCode::Header)) return 1;
            FileHeader h{};
            if (receive_file_header(&h) != kLinkDone) return 2;
            if (std::memcmp(&h, &e, kFileHeaderSize) != 0) return 3;
            if (send_code(answer) != 1) return 4;
        }
        return 0;
    });
    EXPECT_EQ(HeaderAnswer::Accepted, send_file_header(last_transfer(), entry));
    EXPECT_EQ(0, peer.join());
}

TEST(LinkPair, DirectoryRecordExchange) {
    LinkSetup s{3, 1, 1, true, 2000};
    LinkPeer peer(s, s, [] {
        if (receive_code() != code_value(ControlCode::Directory)) return 1;
        DirectoryRecord r{};
        if (receive_directory_record(&r) != kLinkDone) return 2;
        if (std::strcmp(r.path, "C:\\SUB\\DEEP") != 0) return 3;
        for (int i = 12; i < kDirectoryRecordSize; ++i) {
            if (r.path[i] != 0) return 4;
        }
        return send_code(ControlCode::Ack) == 1 ? 0 : 5;
    });
    EXPECT_TRUE(send_directory_record(last_transfer(), "C:\\SUB\\DEEP"));
    EXPECT_EQ(0, peer.join());
}

}  // namespace
}  // namespace td
