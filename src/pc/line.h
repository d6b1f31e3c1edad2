// A line backend: what sits behind a port model's pins. The UART and the parallel port model turn
// register accesses into line states and bytes; a backend (virtual cable, real tty, ppdev, TCP
// null-modem, a test fake) carries them to the other machine. Serial and parallel backends share
// one vocabulary of line bits.
#pragma once

#include <cstdint>

namespace td {

// Line bits. Outputs are what this machine drives, inputs what it sees of the other side.
// All are pin levels (1 = high / asserted); the register models apply any inversion.
enum LineBit : uint32_t {
    kLineD0 = 1u << 0,  // parallel data lines D0-D7 (outputs), bits 0-7
    kLineD4 = 1u << 4,
    kLineDataMask = 0xFFu,
    kLineRts = 1u << 8,  // serial outputs
    kLineDtr = 1u << 9,
    kLineCts = 1u << 10,  // serial inputs
    kLineDsr = 1u << 11,
    kLineDcd = 1u << 17,  // serial inputs the link never uses (the line test shows them)
    kLineRi = 1u << 18,
    kLineError = 1u << 12,  // parallel status inputs (pins 15, 13, 12, 10, 11)
    kLineSelect = 1u << 13,
    kLinePaperEnd = 1u << 14,
    kLineAck = 1u << 15,
    kLineBusy = 1u << 16,
    kLineStatusMask = 0x1F000u,
};

// A blocked wait wakes at least this long before what it waits for is due and spins the rest:
// timed sleeps on a virtual machine come back 40 us late at the median and 180 us late once in
// a thousand, and with the handshake on every byte each late wake-up stretches that byte (with
// 100 us, whole transfers lost 2-11% of the line's rate at 9,600 and 19,200 baud; with 150 us,
// 1-2%). So a wait blocks only for what is further away (at 57,600 baud and more: never).
constexpr int64_t kBlockWakeMarginNs = 200000;

struct LineOps {
    // The input lines now.
    uint32_t (*inputs)(void* self);
    // Drives the output lines (serial: RTS/DTR; parallel: D0-D7).
    void (*set_outputs)(void* self, uint32_t lines);
    // Serial only (may be null on parallel backends):
    void (*set_divisor)(void* self, uint16_t divisor);  // the sender's bit time
    bool (*transmit_ready)(void* self);                 // the holding register may take a byte
    void (*transmit)(void* self, uint8_t byte);         // a byte written to THR
    int (*receive)(void* self);                         // the next byte that arrived, or -1
    // Gives the line up (restores what it changed, releases what it holds).
    void (*close)(void* self);
    // Waits, without using the processor, until the inputs or the receive side may have changed
    // since the last read, or at most `max_ns`. Unless `untimed`, only a wait for something due
    // by the clock (a byte on its way) sleeps: the other side's next change is then expected any
    // moment. Returns false when it did not wait for want of anything timed (the caller paces the
    // wait itself), true otherwise, also when something is due so soon that a sleep could not
    // wake in time for it (the caller spins). Null: the port model's pacer sleeps instead.
    bool (*block)(void* self, int64_t max_ns, bool untimed) = nullptr;
};

struct Line {
    const LineOps* ops;
    void* self;
};

}  // namespace td
