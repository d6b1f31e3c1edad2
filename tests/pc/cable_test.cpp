// The virtual cable: ends, wiring, byte timing and garbling.
#include "pc/cable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pc/host.h"
#include "pc/parallel_port.h"

namespace td {
namespace {

// A cable name of its own; the file goes with it.
struct CableFile {
    std::string name;
    CableFile() {
        static int n = 0;
        name = "cabletest-" + std::to_string(getpid()) + "-" + std::to_string(++n);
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
    explicit Ends(const std::string& name) {
        const char* reason = nullptr;
        EXPECT_EQ(1, cable_open(name.c_str(), &a, &reason)) << reason;
        EXPECT_EQ(1, cable_open(name.c_str(), &b, &reason)) << reason;
    }
    ~Ends() {
        if (a.ops) a.ops->close(a.self);
        if (b.ops) b.ops->close(b.self);
    }
};

int receive_within(const Line& l, int ms) {
    const int64_t end = host_millis() + ms;
    while (host_millis() < end) {
        if (const int b = l.ops->receive(l.self); b >= 0) return b;
    }
    return -1;
}

TEST(Cable, TwoEndsThenBusyAndADeadHoldersEndIsFree) {
    reset_cable_options();
    const CableFile file;
    const std::string& name = file.name;
    const char* reason = nullptr;
    Line third{};
    {
        // A process that takes an end and dies without giving it up.
        const pid_t child = fork();
        if (child == 0) {
            Line l{};
            _exit(cable_open(name.c_str(), &l, &reason) == 1 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(0, WEXITSTATUS(status));
    }
    Ends ends(name);
    EXPECT_EQ(0, cable_open(name.c_str(), &third, &reason));
    EXPECT_NE(nullptr, std::strstr(reason, "busy"));
    EXPECT_EQ(0, cable_open("../escape", &third, &reason));
}

TEST(Cable, SerialWiring) {
    reset_cable_options();
    const CableFile file;
    const std::string& name = file.name;
    Line a{};
    const char* reason = nullptr;
    ASSERT_EQ(1, cable_open(name.c_str(), &a, &reason));
    a.ops->set_outputs(a.self, kLineRts);
    EXPECT_EQ(0u, a.ops->inputs(a.self) & kLineCts);  // the other end is not taken yet
    Line b{};
    ASSERT_EQ(1, cable_open(name.c_str(), &b, &reason));
    EXPECT_EQ(0u, a.ops->inputs(a.self) & kLineCts);
    b.ops->set_outputs(b.self, kLineRts | kLineDtr);
    EXPECT_EQ(kLineCts | kLineDsr, a.ops->inputs(a.self) & (kLineCts | kLineDsr));
    EXPECT_EQ(kLineCts, b.ops->inputs(b.self) & (kLineCts | kLineDsr));
    a.ops->set_divisor(a.self, 12);
    b.ops->set_divisor(b.self, 12);
    a.ops->transmit(a.self, 0xC4);
    EXPECT_TRUE(a.ops->transmit_ready(a.self));  // the first byte went on to the shift register
    a.ops->transmit(a.self, 0x3C);
    EXPECT_FALSE(a.ops->transmit_ready(a.self));  // the second waits for it
    EXPECT_EQ(0xC4, receive_within(b, 1000));
    EXPECT_EQ(0x3C, receive_within(b, 1000));
    EXPECT_EQ(-1, b.ops->receive(b.self));
    a.ops->close(a.self);
    b.ops->close(b.self);
}

TEST(Cable, ShortPulseIsSeen) {
    reset_cable_options();
    const CableFile file;
    Ends ends(file.name);
    ends.b.ops->inputs(ends.b.self);
    ends.a.ops->set_outputs(ends.a.self, kLineRts);
    ends.a.ops->set_outputs(ends.a.self, 0);
    EXPECT_TRUE(ends.b.ops->inputs(ends.b.self) & kLineCts);
    EXPECT_FALSE(ends.b.ops->inputs(ends.b.self) & kLineCts);
    EXPECT_FALSE(ends.b.ops->inputs(ends.b.self) & kLineCts);
}

TEST(Cable, ParallelWiringInvertsBusy) {
    reset_cable_options();
    const CableFile file;
    Ends ends(file.name);
    const auto status_of_b = [&] {
        ends.b.ops->inputs(ends.b.self);  // past any pulse
        return parallel_status_from_lines(ends.b.ops->inputs(ends.b.self)) & 0xF8;
    };
    ends.a.ops->set_outputs(ends.a.self, 0x10);
    EXPECT_EQ(0x00, status_of_b());
    ends.a.ops->set_outputs(ends.a.self, 0x0F);  // D0-D3 high, D4 low
    EXPECT_EQ(0xF8, status_of_b());
    ends.a.ops->set_outputs(ends.a.self, 0xE5);  // D5-D7 go nowhere
    EXPECT_EQ(0x80 | 0x08 | 0x20, status_of_b());
}

TEST(Cable, UnthrottledBytesAndBitErrors) {
    reset_cable_options();
    cable_options.unthrottled = true;
    const CableFile file;
    Ends ends(file.name);
    for (int i = 0; i < 10; ++i) {
        ends.a.ops->transmit(ends.a.self, static_cast<uint8_t>(i));
        EXPECT_TRUE(ends.a.ops->transmit_ready(ends.a.self));
        EXPECT_EQ(i, ends.b.ops->receive(ends.b.self));
    }
    cable_set_bit_error_rate(ends.b, 1.0);
    for (int i = 0; i < 10; ++i) {
        ends.a.ops->transmit(ends.a.self, 0x55);
        const int got = ends.b.ops->receive(ends.b.self);
        EXPECT_EQ(1, __builtin_popcount(static_cast<unsigned>(got ^ 0x55)));
    }
    reset_cable_options();
}

TEST(Cable, GarbleByDivisor) {
    struct Case {
        uint8_t byte;
        uint16_t tx, rx;
        uint8_t seen;
    };
    const Case cases[] = {
        {0x5A, 3, 3, 0x5A},  {0xFF, 1, 2, 0xFF},  // an all-ones byte looks the same at any rate
        {0x0F, 1, 2, 0xF9},  // slow samples: data bits 2, 4, 6, then the stop bit and idle line
        {0x0F, 2, 1, 0xFE},  // fast samples: the start bit, then each data bit twice
        {0x00, 12, 6, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.seen, garble_byte(c.byte, c.tx, c.rx))
            << int(c.byte) << " " << c.tx << "/" << c.rx;
    }
}

}  // namespace
}  // namespace td
