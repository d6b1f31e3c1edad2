// The TCP null-modem's streaming mode, two ends over loopback in one process: a block crosses
// whole (FFh bytes in it), a leave leaves nothing of a block for the handshake's next code, an end
// that goes is a lost link for the other.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pc/host.h"
#include "pc/idle_pacer.h"
#include "pc/tcp_nullmodem.h"

namespace td {
namespace {

constexpr int64_t kFar = INT64_MAX;  // a deadline only the other side's doing can end a wait for
constexpr int64_t kNow = 0;          // a deadline that has passed: moves what can move at once
constexpr int64_t kSliceNs = 10000000;

// A listening end and one that called it, connected, at `divisor`.
struct Ends {
    Line a{};  // listens
    Line b{};  // calls
    explicit Ends(uint16_t divisor = 1) {
        const char* reason = nullptr;
        ::testing::internal::CaptureStderr();
        const int listening = tcp_nullmodem_open("listen:0", &a, &reason);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, listening) << reason;
        const std::string address = tcp_nullmodem_listen_address(a);
        const std::string device = "tcp:" + address;
        EXPECT_EQ(1, tcp_nullmodem_open(device.c_str(), &b, &reason)) << reason;
        // Until both have their connection (bounded only against a hang).
        for (int i = 0; i < 10000 && !(tcp_nullmodem_connected(a) && tcp_nullmodem_connected(b));
             ++i)
            host_sleep_us(1000);
        EXPECT_TRUE(tcp_nullmodem_connected(a) && tcp_nullmodem_connected(b));
        a.ops->set_divisor(a.self, divisor);
        b.ops->set_divisor(b.self, divisor);
    }
    ~Ends() {
        if (a.ops) a.ops->close(a.self);
        if (b.ops) b.ops->close(b.self);
    }
};

// Random bytes with FFh often, runs of it, and FFh before what reads as a status byte.
std::vector<uint8_t> block_with_escapes(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = (r() & 3) == 0 ? 0xFF : static_cast<uint8_t>(r());
    const uint8_t tricky[] = {0xFF, 0x0B, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0x08};
    for (size_t i = 0; i < sizeof tricky && i < n; ++i)
        v[i] = tricky[i];
    if (n > 0) v[n - 1] = 0xFF;
    return v;
}

struct Moved {
    size_t count;
    StreamEnd end;
};

// Moves bytes in calls of a deadline `slice_ns` ahead each (0: one call), as a caller that
// watches the keyboard between them does, until the call ends otherwise or `stop` is set.
template <class Call>
Moved in_slices(int64_t slice_ns, Call call, const std::atomic<bool>* stop = nullptr) {
    Moved m{0, StreamEnd::Deadline};
    do {
        StreamEnd end{};
        m.count += call(m.count, slice_ns == 0 ? kFar : pacer_now_ns() + slice_ns, &end);
        m.end = end;
    } while (m.end == StreamEnd::Deadline && (stop == nullptr || !*stop));
    return m;
}

Moved write_all(const Line& l, const std::vector<uint8_t>& bytes, int64_t slice_ns = 0,
                const std::atomic<bool>* stop = nullptr) {
    return in_slices(
        slice_ns,
        [&](size_t at, int64_t deadline, StreamEnd* end) {
            return l.ops->stream_write(l.self, bytes.data() + at, bytes.size() - at, deadline, end);
        },
        stop);
}

Moved read_into(const Line& l, std::vector<uint8_t>& into, size_t want, int64_t slice_ns = 0) {
    into.resize(want);
    const Moved m = in_slices(slice_ns, [&](size_t at, int64_t deadline, StreamEnd* end) {
        return l.ops->stream_read(l.self, into.data() + at, want - at, deadline, end);
    });
    into.resize(m.count);
    return m;
}

Moved read_now(const Line& l, std::vector<uint8_t>& into, size_t want) {
    into.resize(want);
    StreamEnd end{};
    const size_t n = l.ops->stream_read(l.self, into.data(), want, kNow, &end);
    into.resize(n);
    return {n, end};
}

bool enter(const Line& l) {
    return l.ops->stream_enter(l.self);
}
void leave(const Line& l) {
    l.ops->stream_leave(l.self);
}

// A block crosses whole and in order, the writer on a thread of its own: in one call or in
// slices, at two rates, either end writing.
TEST(TcpStream, ABlockCrossesWhole) {
    const struct {
        const char* what;
        uint16_t divisor;
        size_t size;
        int64_t slice_ns;
        bool listener_writes;
    } cases[] = {
        {"115,200 baud", 1, 4000, 0, true},
        {"115,200 baud in slices", 1, 4000, kSliceNs, true},
        {"57,600 baud, the caller writes", 2, 1500, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ends ends(c.divisor);
        const Line& writer_end = c.listener_writes ? ends.a : ends.b;
        const Line& reader_end = c.listener_writes ? ends.b : ends.a;
        const std::vector<uint8_t> block = block_with_escapes(c.size, 3);
        Moved written{};
        std::thread writer([&] {
            EXPECT_TRUE(enter(writer_end));
            written = write_all(writer_end, block, c.slice_ns);
        });
        ASSERT_TRUE(enter(reader_end));
        std::vector<uint8_t> got;
        const Moved r = read_into(reader_end, got, block.size(), c.slice_ns);
        writer.join();
        EXPECT_EQ(StreamEnd::Done, r.end);
        EXPECT_EQ(StreamEnd::Done, written.end);
        EXPECT_EQ(block.size(), written.count);
        EXPECT_TRUE(got == block);
        std::vector<uint8_t> more;
        EXPECT_EQ(0u, read_now(reader_end, more, 1).count);
        leave(writer_end);
        leave(reader_end);
        EXPECT_EQ(0u, tcp_nullmodem_losses(writer_end));
    }
}

// After a leave nothing of a block is left on its way: the code of the handshake that follows is
// the next byte the other side takes, and the next stream brings only its own bytes.
TEST(TcpStream, ALeaveLeavesNothingBehind) {
    struct Case {
        const char* what;
        // What happens to the first block, from both sides in stream mode (a writes, b reads).
        void (*abort)(const Ends& ends, const std::vector<uint8_t>& block);
    };
    const Case cases[] = {
        {"the receiver stops reading partway (a Nak)",
         [](const Ends& e, const std::vector<uint8_t>& block) {
             std::atomic<bool> stop{false};
             Moved written{};
             std::thread writer([&] { written = write_all(e.a, block, kSliceNs, &stop); });
             std::vector<uint8_t> got;
             EXPECT_EQ(StreamEnd::Done, read_into(e.b, got, 1000).end);
             EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin()));
             leave(e.b);
             stop = true;
             writer.join();
             EXPECT_GE(written.count, 1000u);
             leave(e.a);
         }},
        {"the sender's bytes are still in the socket when the receiver leaves",
         [](const Ends& e, const std::vector<uint8_t>& block) {
             // The receiver takes none of them: all are on their way at its leave.
             size_t handed = 0;
             while (handed < 300) {
                 StreamEnd end{};
                 handed +=
                     e.a.ops->stream_write(e.a.self, block.data() + handed, block.size() - handed,
                                           pacer_now_ns() + kSliceNs, &end);
                 ASSERT_NE(StreamEnd::Lost, end);
             }
             leave(e.b);
             leave(e.a);
         }},
        {"the sender stops before its block has gone (an Esc)",
         [](const Ends& e, const std::vector<uint8_t>& block) {
             std::vector<uint8_t> got;
             size_t handed = 0;
             while (handed < 100) {
                 StreamEnd end{};
                 handed +=
                     e.a.ops->stream_write(e.a.self, block.data() + handed, block.size() - handed,
                                           pacer_now_ns() + kSliceNs, &end);
             }
             leave(e.a);
             const Moved r = read_into(e.b, got, 50);
             EXPECT_EQ(StreamEnd::Done, r.end);
             EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin()));
             leave(e.b);
         }},
        {"the receiver has left before the sender writes (it timed out)",
         [](const Ends& e, const std::vector<uint8_t>& block) {
             leave(e.b);
             StreamEnd end{};
             e.a.ops->stream_write(e.a.self, block.data(), block.size(), kNow, &end);
             EXPECT_EQ(StreamEnd::Deadline, end);
             leave(e.a);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ends ends;
        const std::vector<uint8_t> first = block_with_escapes(3000, 5);
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        c.abort(ends, first);
        // A code of the handshake, with the line change after it that the driver makes; the
        // sender's end is kept going meanwhile (its byte leaves after its bit times).
        ends.a.ops->transmit(ends.a.self, 0x15);
        ends.a.ops->set_outputs(ends.a.self, kLineRts);
        int code = -1;
        for (int i = 0; i < 100000 && code < 0; ++i) {
            ends.a.ops->transmit_ready(ends.a.self);
            code = ends.b.ops->receive(ends.b.self);
            if (code < 0) ends.b.ops->block(ends.b.self, 1000000, true);
        }
        EXPECT_EQ(0x15, code);
        EXPECT_NE(0u, ends.b.ops->inputs(ends.b.self) & kLineCts);
        // The next stream: only its own bytes.
        const std::vector<uint8_t> second = block_with_escapes(500, 6);
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        std::thread writer([&] { write_all(ends.a, second); });
        std::vector<uint8_t> got;
        EXPECT_EQ(StreamEnd::Done, read_into(ends.b, got, second.size()).end);
        writer.join();
        EXPECT_TRUE(got == second);
        EXPECT_EQ(0u, read_now(ends.b, got, 1).count);
        leave(ends.a);
        leave(ends.b);
        EXPECT_EQ(-1, ends.b.ops->receive(ends.b.self));
    }
}

// A side whose other end goes away mid-block hears of it: the reader gets what had come, the
// writer what it had handed over, each with the link lost; a line without its connection cannot
// enter.
TEST(TcpStream, AnEndThatGoesIsALostLink) {
    const std::vector<uint8_t> block = block_with_escapes(3000, 7);
    {
        SCOPED_TRACE("the writer goes");
        Ends ends;
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        const std::vector<uint8_t> part(block.begin(), block.begin() + 300);
        EXPECT_EQ(StreamEnd::Done, write_all(ends.a, part).end);
        ends.a.ops->close(ends.a.self);
        ends.a.ops = nullptr;
        std::vector<uint8_t> got;
        const Moved r = read_into(ends.b, got, block.size());
        EXPECT_EQ(StreamEnd::Lost, r.end);
        EXPECT_TRUE(got == part);
        leave(ends.b);
        EXPECT_FALSE(enter(ends.b));
    }
    {
        SCOPED_TRACE("the reader goes");
        Ends ends;
        ASSERT_TRUE(enter(ends.b));
        ASSERT_TRUE(enter(ends.a));
        // The block again and again, until the writer hears of the reader's going.
        Moved written{0, StreamEnd::Done};
        std::thread writer([&] {
            while (written.end == StreamEnd::Done) {
                const Moved m = write_all(ends.a, block);
                written.count += m.count;
                written.end = m.end;
            }
        });
        std::vector<uint8_t> got;
        EXPECT_EQ(StreamEnd::Done, read_into(ends.b, got, 100).end);
        ends.b.ops->close(ends.b.self);
        ends.b.ops = nullptr;
        writer.join();
        EXPECT_EQ(StreamEnd::Lost, written.end);
        EXPECT_GE(written.count, 100u);
        leave(ends.a);
    }
}

}  // namespace
}  // namespace td
