// A line backend: what sits behind a port model's pins. The UART and the parallel port model turn
// register accesses into line states and bytes; a backend (virtual cable, real tty, ppdev, TCP
// null-modem, a test fake) carries them to the other machine. Serial and parallel backends share
// one vocabulary of line bits.
#pragma once

#include <cstddef>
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

// How a streaming read or write ended (LineOps::stream_read, stream_write).
enum class StreamEnd {
    Done,      // all the bytes asked for
    Deadline,  // the deadline came first; what was moved by then is counted
    Lost,      // the other side is gone (its end released, the connection or its lines dropped)
};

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

    // Streaming: a serial line's bytes paced by the line itself (hardware flow control) instead
    // of a handshake per byte, for what two tds have agreed to stream. Null where a backend has
    // no such mode (parallel backends, a test fake): the caller stays with the handshake.
    //
    // Both sides enter at a point they reach in step, after an exchange of the handshake (the
    // sender after the receiver has taken its lead code, the receiver once it took it), and
    // leave before the next code of the handshake. Between enter and leave only the stream calls
    // move bytes; the lines can still be read. A byte of a stream is never taken by `receive`,
    // nor a byte of the handshake by `stream_read`.
    //
    // - stream_enter: this end takes stream bytes from now on: its flow control lets the other
    //   side send (a tty turns CRTSCTS on, the kernel keeps RTS up while its buffer has room, and
    //   raises DTR, which the writer waits for), and what was still on its way from a stream
    //   before is dropped. The other side's bytes can only come once this end has entered (on a
    //   tty this end drops nothing here: what clears the line is the leave before). False where
    //   the mode cannot be had now (no connection).
    // - stream_write: hands `n` bytes to the line, paced by it: a byte goes only while the other
    //   side's flow control lets it (it has entered, its receive buffer has room). Returns how
    //   many were taken; `end` is Done once all `n` were taken and have left this end (a tty:
    //   one write(), then its output queue empty), Deadline when `deadline_ns` came first (call
    //   again with the rest, or with none to wait for the drain), Lost when the other side is
    //   gone.
    // - stream_read: reads into `data` until `want` bytes are there, `deadline_ns` comes or the
    //   other side is gone (Done, Deadline, Lost); returns how many came (a tty: blocking reads
    //   under poll). A caller that watches the keyboard reads in slices of a deadline each.
    // - stream_leave: back to the handshake. What this end wrote that has not left it is
    //   dropped (TCOFLUSH), so is what came in unread of the stream (a tty's reader: TCIFLUSH;
    //   its writer keeps its input, where only the reader's codes come), and its flow control
    //   stops the other side (CRTSCTS off, RTS and DTR back to what set_outputs drove): nothing
    //   of a block is left in the pipe to be read later as a code. A peer still writing may get a FIFO's worth onto
    //   the line before it stops; the handshake's drain until quiet takes that. A read that did
    //   not come whole (a Nak, an Esc, a lost byte, a lost link) leaves the same way: a block is
    //   checked by its CRC-32, and one of the wrong length is never used.
    //
    // Deadlines are on the clock of pacer_now_ns (CLOCK_MONOTONIC). The TCP null-modem has no
    // wire of its own to stop: there enter and leave are status bytes with a stream bit of their
    // own (the lines unchanged) that the writer waits for, the block goes as raw data bytes with
    // no line changes between them, paced by the writer at the divisor and handed to the socket
    // no more than the line carries in a moment (what a leave cannot call back); the order of the
    // socket tells the reader which bytes are the stream's (tcp_nullmodem.h).
    bool (*stream_enter)(void* self) = nullptr;
    size_t (*stream_write)(void* self, const uint8_t* data, size_t n, int64_t deadline_ns,
                           StreamEnd* end) = nullptr;
    size_t (*stream_read)(void* self, uint8_t* data, size_t want, int64_t deadline_ns,
                          StreamEnd* end) = nullptr;
    void (*stream_leave)(void* self) = nullptr;
};

struct Line {
    const LineOps* ops;
    void* self;
};

}  // namespace td
