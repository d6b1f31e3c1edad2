// The virtual cable's streaming mode: a block crosses whole at the line's pace, the receive
// buffer holds the sender back, a leave leaves nothing of a block behind, errors reach the stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pc/cable.h"
#include "pc/idle_pacer.h"

namespace td {
namespace {

struct CableFile {
    std::string name;
    CableFile() {
        static int n = 0;
        name = "streamtest-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    }
    ~CableFile() {
        char path[512];
        cable_path(name.c_str(), path, sizeof path);
        unlink(path);
    }
};

struct Ends {
    Line a{};
    Line b{};
    explicit Ends(const std::string& name, uint16_t divisor = 1) {
        const char* reason = nullptr;
        EXPECT_EQ(1, cable_open(name.c_str(), &a, &reason)) << reason;
        EXPECT_EQ(1, cable_open(name.c_str(), &b, &reason)) << reason;
        a.ops->set_divisor(a.self, divisor);
        b.ops->set_divisor(b.self, divisor);
    }
    ~Ends() {
        if (a.ops) a.ops->close(a.self);
        if (b.ops) b.ops->close(b.self);
    }
};

constexpr int64_t kFar = INT64_MAX;  // a deadline only the other side's doing can end a wait for
constexpr int64_t kNow = 0;          // a deadline that has passed: moves what can move at once
constexpr int64_t kHourNs = 3600LL * 1000000000;  // a blocked wait of the handshake's channel

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(r());
    return v;
}

struct Moved {
    size_t count;
    StreamEnd end;
};

Moved send_stream(const Line& l, const std::vector<uint8_t>& bytes, int64_t deadline = kFar,
                  size_t from = 0) {
    StreamEnd end{};
    const size_t n =
        l.ops->stream_write(l.self, bytes.data() + from, bytes.size() - from, deadline, &end);
    return {n, end};
}

Moved take_stream(const Line& l, std::vector<uint8_t>& into, size_t want, int64_t deadline = kFar) {
    into.resize(want);
    StreamEnd end{};
    const size_t n = l.ops->stream_read(l.self, into.data(), want, deadline, &end);
    into.resize(n);
    return {n, end};
}

bool enter(const Line& l) {
    return l.ops->stream_enter(l.self);
}
void leave(const Line& l) {
    l.ops->stream_leave(l.self);
}

// Moves a block in calls of a deadline `slice_ns` ahead each (0: one call), as a caller that
// watches the keyboard between them does.
template <class Call>
Moved in_slices(int64_t slice_ns, Call call) {
    Moved m{0, StreamEnd::Deadline};
    do {
        StreamEnd end{};
        m.count += call(m.count, slice_ns == 0 ? kFar : pacer_now_ns() + slice_ns, &end);
        m.end = end;
    } while (m.end == StreamEnd::Deadline);
    return m;
}

// A block crosses whole and in order, the writer on a thread of its own: at the line's rate and
// unthrottled, many times the receive buffer, in one call or in slices.
TEST(CableStream, ABlockCrossesWhole) {
    const struct {
        const char* what;
        bool unthrottled;
        uint16_t divisor;
        size_t size;
        int64_t slice_ns;
    } cases[] = {
        {"unthrottled, 50 receive buffers", true, 1, 50 * 4096 + 17, 0},
        {"115,200 baud", false, 1, 3000, 0},
        {"115,200 baud in slices of a millisecond", false, 1, 3000, 1000000},
        {"57,600 baud", false, 2, 1500, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_cable_options();
        cable_options.unthrottled = c.unthrottled;
        const CableFile file;
        const Ends ends(file.name, c.divisor);
        const std::vector<uint8_t> block = random_bytes(c.size, 3);
        Moved written{};
        std::thread writer([&] {
            EXPECT_TRUE(enter(ends.a));
            written = in_slices(c.slice_ns, [&](size_t at, int64_t deadline, StreamEnd* end) {
                return ends.a.ops->stream_write(ends.a.self, block.data() + at, block.size() - at,
                                                deadline, end);
            });
        });
        ASSERT_TRUE(enter(ends.b));
        std::vector<uint8_t> got(block.size());
        const Moved r = in_slices(c.slice_ns, [&](size_t at, int64_t deadline, StreamEnd* end) {
            return ends.b.ops->stream_read(ends.b.self, got.data() + at, got.size() - at, deadline,
                                           end);
        });
        writer.join();
        EXPECT_EQ(StreamEnd::Done, r.end);
        EXPECT_EQ(StreamEnd::Done, written.end);
        EXPECT_EQ(block.size(), written.count);
        EXPECT_TRUE(got == block);
        // The writer came back once its last byte had left, and the reader once it had come.
        const int64_t last_due = cable_stream_due_ns(ends.a, cable_stream_sent(ends.a) - 1);
        EXPECT_LE(last_due, pacer_now_ns());
        leave(ends.a);
        leave(ends.b);
    }
    reset_cable_options();
}

// Each byte is due one byte's time on the line after the one before it; at most a receive
// buffer's worth is on its way, and what the reader gets was due when it got it.
TEST(CableStream, BytesAreDueAtTheLinesPace) {
    reset_cable_options();
    for (const uint16_t divisor : {1, 12}) {
        SCOPED_TRACE(divisor);
        const CableFile file;
        const Ends ends(file.name, divisor);
        const int64_t frame = cable_frame_ns(divisor);
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        const uint32_t base = cable_stream_sent(ends.a);
        const std::vector<uint8_t> block = random_bytes(6000, 4);
        const int64_t before = pacer_now_ns();
        // All that fits goes at once; the rest waits for room.
        const Moved first = send_stream(ends.a, block, kNow);
        EXPECT_EQ(StreamEnd::Deadline, first.end);
        ASSERT_EQ(4096u, first.count);
        const int64_t t0 = cable_stream_due_ns(ends.a, base);
        EXPECT_GE(t0, before + frame);
        for (uint32_t i = 1; i < first.count; ++i)
            ASSERT_EQ(t0 + i * frame, cable_stream_due_ns(ends.a, base + i)) << i;
        if (divisor != 1) {
            leave(ends.a);
            leave(ends.b);
            continue;  // at 9,600 baud the block would take six seconds
        }
        // The reader takes a part; each part was due when it came, and it makes room.
        std::vector<uint8_t> got;
        size_t taken = 0;
        for (const size_t part : {1u, 999u, 1000u}) {
            const int64_t due =
                cable_stream_due_ns(ends.a, base + static_cast<uint32_t>(taken + part - 1));
            const Moved r = take_stream(ends.b, got, part);
            ASSERT_EQ(part, r.count);
            EXPECT_GE(pacer_now_ns(), due);
            EXPECT_TRUE(
                std::equal(got.begin(), got.end(), block.begin() + static_cast<long>(taken)));
            taken += part;
        }
        const Moved second = send_stream(ends.a, block, kFar, first.count);
        EXPECT_EQ(StreamEnd::Done, second.end);
        EXPECT_EQ(block.size() - first.count, second.count);
        for (uint32_t i = 2000; i < block.size(); ++i) {
            const int64_t gap =
                cable_stream_due_ns(ends.a, base + i) - cable_stream_due_ns(ends.a, base + i - 1);
            ASSERT_GE(gap, frame) << i;
        }
        const Moved rest = take_stream(ends.b, got, block.size() - taken);
        EXPECT_EQ(StreamEnd::Done, rest.end);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin() + static_cast<long>(taken)));
        leave(ends.a);
        leave(ends.b);
    }
}

// After a leave nothing of a block is left on its way: a code of the handshake that follows is
// the next byte the other side takes, and the next stream brings only its own bytes.
TEST(CableStream, ALeaveLeavesNothingBehind) {
    struct Case {
        const char* what;
        bool unthrottled;
        uint16_t divisor;
        // What happens to the first block, from both sides in stream mode.
        void (*abort)(const Ends& ends, const std::vector<uint8_t>& block);
    };
    const Case cases[] = {
        {"the receiver stops reading halfway (a Nak)", true, 1,
         [](const Ends& e, const std::vector<uint8_t>& block) {
             EXPECT_EQ(StreamEnd::Done, send_stream(e.a, block).end);
             std::vector<uint8_t> got;
             EXPECT_EQ(1000u, take_stream(e.b, got, 1000).count);
             leave(e.b);
             leave(e.a);
         }},
        // At 75 baud: the block would take 400 s on the line.
        {"the sender stops before its block has gone (an Esc)", false, 1536,
         [](const Ends& e, const std::vector<uint8_t>& block) {
             const uint32_t base = cable_stream_sent(e.a);
             EXPECT_EQ(block.size(), send_stream(e.a, block, kNow).count);
             leave(e.a);
             // What had not left is gone; a byte due by a millisecond from the leave may stay.
             const int64_t after = pacer_now_ns();
             const uint32_t kept = cable_stream_sent(e.a) - base;
             EXPECT_LT(kept, 100u);
             for (uint32_t i = 0; i < kept; ++i)
                 EXPECT_LE(cable_stream_due_ns(e.a, base + i), after + 1000000);
             EXPECT_EQ(-1, cable_stream_due_ns(e.a, base + kept));
             std::vector<uint8_t> got;
             EXPECT_EQ(StreamEnd::Deadline, take_stream(e.b, got, block.size(), kNow).end);
             EXPECT_LE(got.size(), kept);
             leave(e.b);
         }},
        {"the receiver has left before the sender writes (it timed out)", false, 1,
         [](const Ends& e, const std::vector<uint8_t>& block) {
             leave(e.b);
             const Moved w = send_stream(e.a, block, kNow);
             EXPECT_EQ(0u, w.count);
             EXPECT_EQ(StreamEnd::Deadline, w.end);
             leave(e.a);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_cable_options();
        cable_options.unthrottled = c.unthrottled;
        const CableFile file;
        const Ends ends(file.name, c.divisor);
        const std::vector<uint8_t> first = random_bytes(3000, 5);
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        c.abort(ends, first);
        // A code of the handshake, with the line change after it that the driver makes.
        ends.a.ops->set_divisor(ends.a.self, 1);
        ends.b.ops->set_divisor(ends.b.self, 1);
        ends.a.ops->transmit(ends.a.self, 0x15);
        ends.a.ops->set_outputs(ends.a.self, kLineRts);
        int code = -1;
        while ((code = ends.b.ops->receive(ends.b.self)) < 0)
            ends.b.ops->block(ends.b.self, kHourNs, true);
        EXPECT_EQ(0x15, code);
        EXPECT_EQ(-1, ends.b.ops->receive(ends.b.self));
        // The next stream: only its own bytes.
        const std::vector<uint8_t> second = random_bytes(500, 6);
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        std::thread writer([&] { send_stream(ends.a, second); });
        std::vector<uint8_t> got;
        EXPECT_EQ(StreamEnd::Done, take_stream(ends.b, got, second.size()).end);
        writer.join();
        EXPECT_TRUE(got == second);
        EXPECT_EQ(0u, take_stream(ends.b, got, 1, kNow).count);
        leave(ends.a);
        leave(ends.b);
    }
    reset_cable_options();
}

// A side whose other end goes away mid-block hears of it: the reader gets what had come, the
// writer what it had handed over, each with the link lost.
TEST(CableStream, AnEndThatGoesIsALostLink) {
    reset_cable_options();
    cable_options.unthrottled = true;
    for (const bool reader_goes : {false, true}) {
        SCOPED_TRACE(reader_goes ? "the reader goes" : "the writer goes");
        const CableFile file;
        Ends ends(file.name);
        ASSERT_TRUE(enter(ends.a));
        ASSERT_TRUE(enter(ends.b));
        const std::vector<uint8_t> block = random_bytes(3 * 4096, 7);
        Moved moved{};
        std::thread waiter;
        // The writer fills the receive buffer.
        const Moved first = send_stream(ends.a, block, kNow);
        EXPECT_EQ(StreamEnd::Deadline, first.end);
        EXPECT_EQ(4096u, first.count);
        std::vector<uint8_t> got;
        if (reader_goes) {
            // It waits for room that never comes.
            waiter = std::thread([&] { moved = send_stream(ends.a, block, kFar, first.count); });
            ends.b.ops->close(ends.b.self);
            ends.b.ops = nullptr;
        } else {
            waiter = std::thread([&] { moved = take_stream(ends.b, got, block.size()); });
            ends.a.ops->close(ends.a.self);
            ends.a.ops = nullptr;
        }
        waiter.join();
        EXPECT_EQ(StreamEnd::Lost, moved.end);
        EXPECT_EQ(reader_goes ? 0u : 4096u, moved.count);
        if (!reader_goes) {
            EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin()));
        }
    }
    reset_cable_options();
}

// Bit errors and a receiver at another divisor reach the stream's bytes as the handshake's.
TEST(CableStream, ErrorsReachTheStream) {
    reset_cable_options();
    cable_options.unthrottled = true;
    cable_options.error_seed = 11;
    const std::vector<uint8_t> block = random_bytes(2000, 8);
    const struct {
        const char* what;
        double rate;
        uint16_t rx_divisor;
        int min_damaged, max_damaged;  // bytes that differ from those sent
    } cases[] = {
        {"every byte one bit", 1.0, 1, 2000, 2000},
        {"one in twenty", 0.05, 1, 60, 140},
        {"none", 0.0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CableFile file;
        const Ends ends(file.name);
        cable_set_bit_error_rate(ends.b, c.rate);
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        std::thread writer([&] { send_stream(ends.a, block); });
        std::vector<uint8_t> got;
        EXPECT_EQ(StreamEnd::Done, take_stream(ends.b, got, block.size()).end);
        writer.join();
        ASSERT_EQ(block.size(), got.size());
        int damaged = 0;
        for (size_t i = 0; i < block.size(); ++i) {
            const int bits = __builtin_popcount(static_cast<unsigned>(block[i] ^ got[i]));
            EXPECT_LE(bits, 1) << i;
            damaged += bits;
        }
        EXPECT_GE(damaged, c.min_damaged);
        EXPECT_LE(damaged, c.max_damaged);
    }
    // Two divisors garble each byte as a UART sampling at the other rate sees it.
    const CableFile file;
    const Ends ends(file.name);
    ends.b.ops->set_divisor(ends.b.self, 2);
    ASSERT_TRUE(enter(ends.b));
    ASSERT_TRUE(enter(ends.a));
    std::thread writer([&] { send_stream(ends.a, block); });
    std::vector<uint8_t> got;
    EXPECT_EQ(StreamEnd::Done, take_stream(ends.b, got, block.size()).end);
    writer.join();
    ASSERT_EQ(block.size(), got.size());
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(garble_byte(block[i], 1, 2), got[i]) << i;
    reset_cable_options();
}

}  // namespace
}  // namespace td
