// The 8250 model over a loopback line: what the registers show of the line and the divisor.
#include "pc/uart.h"

#include <gtest/gtest.h>

#include <deque>

namespace td {
namespace {

// A line whose wiring is a table: our RTS drives our CTS (a loopback plug), THR bytes come back.
struct Loopback {
    uint32_t outputs = 0;
    uint16_t divisor = 0;
    std::deque<uint8_t> bytes;
};
const LineOps kLoopbackOps = {
    [](void* s) -> uint32_t {
        const uint32_t o = static_cast<Loopback*>(s)->outputs;
        return ((o & kLineRts) ? kLineCts : 0u) | ((o & kLineDtr) ? kLineDsr : 0u);
    },
    [](void* s, uint32_t lines) { static_cast<Loopback*>(s)->outputs = lines; },
    [](void* s, uint16_t d) { static_cast<Loopback*>(s)->divisor = d; },
    [](void*) { return true; },
    [](void* s, uint8_t b) { static_cast<Loopback*>(s)->bytes.push_back(b); },
    [](void* s) -> int {
        auto* l = static_cast<Loopback*>(s);
        if (l->bytes.empty()) return -1;
        const int b = l->bytes.front();
        l->bytes.pop_front();
        return b;
    },
    nullptr,
};

TEST(Uart, DivisorLatchAndLineControl) {
    Loopback loop;
    Uart u;
    uart_init(u, Line{&kLoopbackOps, &loop});
    uart_write(u, kUartLineControl, 0x83);
    uart_write(u, kUartData, 0x02);
    uart_write(u, kUartInterruptEnable, 0x00);
    EXPECT_EQ(0x02, uart_read(u, kUartData));
    EXPECT_EQ(0x00, uart_read(u, kUartInterruptEnable));
    EXPECT_EQ(12, loop.divisor);  // takes effect when the latch closes
    uart_write(u, kUartLineControl, 0x03);
    EXPECT_EQ(2, loop.divisor);
    EXPECT_EQ(0x03, uart_read(u, kUartLineControl));
    // With the latch closed base+0 and base+1 are the data and interrupt enable registers again.
    EXPECT_TRUE(loop.bytes.empty());
    uart_write(u, kUartData, 0x5A);
    EXPECT_EQ(std::deque<uint8_t>{0x5A}, loop.bytes);
    EXPECT_EQ(0x01, uart_read(u, kUartInterruptId));
}

TEST(Uart, ModemAndLineStatusShowTheLine) {
    Loopback loop;
    Uart u;
    uart_init(u, Line{&kLoopbackOps, &loop});
    EXPECT_EQ(0x00, uart_read(u, kUartModemStatus) & (kMsrCts | kMsrDsr));
    uart_write(u, kUartModemControl, kMcrRts);
    EXPECT_EQ(kLineRts, loop.outputs);
    EXPECT_EQ(kMsrCts, uart_read(u, kUartModemStatus) & (kMsrCts | kMsrDsr));
    uart_write(u, kUartModemControl, kMcrRts | kMcrDtr);
    EXPECT_EQ(kMsrCts | kMsrDsr, uart_read(u, kUartModemStatus) & (kMsrCts | kMsrDsr));

    EXPECT_EQ(kLsrHoldingEmpty, uart_read(u, kUartLineStatus) & (kLsrHoldingEmpty | kLsrDataReady));
    uart_write(u, kUartData, 0x33);
    uart_write(u, kUartData, 0x44);
    EXPECT_TRUE(uart_read(u, kUartLineStatus) & kLsrDataReady);
    EXPECT_TRUE(uart_read(u, kUartLineStatus) & kLsrDataReady);  // reading status takes nothing
    EXPECT_EQ(0x33, uart_read(u, kUartData));
    EXPECT_EQ(0x44, uart_read(u, kUartData));
    EXPECT_FALSE(uart_read(u, kUartLineStatus) & kLsrDataReady);
    EXPECT_EQ(0x44, uart_read(u, kUartData));  // the buffer keeps its last byte
}

}  // namespace
}  // namespace td
