// The record that the serial stand-in (serial_standin.h) shares with the modem-line shim that it
// preloads into the tds under test: one end of a null-modem cable per td, each a pseudo-terminal
// whose modem lines live here instead of in a UART.
#pragma once

#include <atomic>
#include <cstdint>

namespace td::standin {

inline constexpr uint32_t kRecordMagic = 0x54445331;  // "TDS1"
// The path prefix of the stand-in's devices: the shim opens the pseudo-terminal behind them.
inline constexpr char kDevicePrefix[] = "/dev/td-standin/";
// The environment variable that names the record file for the shim.
inline constexpr char kRecordVariable[] = "TD_SERIAL_STANDIN";

struct EndRecord {
    char device[128];  // the path td is given
    char slave[64];    // the pseudo-terminal behind it now; "" while unplugged
    std::atomic<uint32_t> generation;  // bumped at each unplug and replug
    std::atomic<uint32_t> plugged;
    std::atomic<uint32_t> outputs;  // TIOCM_RTS | TIOCM_DTR as this end drives them
    // Bumped whenever what this end sees changes (the other end's outputs, an unplug): the
    // futex word of TIOCMIWAIT.
    std::atomic<uint32_t> seen;
    std::atomic<uint32_t> icount_cts, icount_dsr, icount_dcd;
    std::atomic<uint32_t> opens;     // successful opens of the device
    std::atomic<uint32_t> open_fds;  // descriptors open now
    std::atomic<uint32_t> tiocmget;  // TIOCMGET calls
    std::atomic<uint32_t> modem_ioctls;  // TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET calls
    std::atomic<uint32_t> miwaits;       // TIOCMIWAIT calls
    std::atomic<uint32_t> cts_high_reads;  // TIOCMGETs that saw CTS high
    std::atomic<uint32_t> serial_flags;    // what TIOCSSERIAL set
    // A test's order: the first RTS/DTR drop after an open waits until the other end has read CTS
    // high (as a slow adapter lets the other side see the raise of the open).
    std::atomic<uint32_t> hold_first_drop;
    std::atomic<uint32_t> drop_held;  // set while the shim holds such a drop
    uint32_t ioctl_cost_us;   // what a modem ioctl costs (a USB round trip), 0 for none
    uint32_t status_tick_us;  // line changes reach TIOCMIWAIT at these ticks (USB), 0: at once
    uint32_t low_latency_tick_us;  // the tick once ASYNC_LOW_LATENCY is set (0: no change)
    uint32_t uart_type;            // what TIOCGSERIAL reports
    // This end's output queue, for TIOCOUTQ and TCOFLUSH: the bytes its td has written (counted
    // by the shim), the number of the last of them that has left the queue for the transmitter
    // or was dropped (the stand-in), and the number up to which a TCOFLUSH dropped them (the
    // shim; the stand-in drops them when it comes to them). Numbered from 1 since the last plug.
    std::atomic<uint32_t> written;
    std::atomic<uint32_t> left;
    std::atomic<uint32_t> flushed_to;
    // A cable without the wire from the other end's DTR to this end's DSR and DCD (0: with it).
    uint32_t dsr_unwired;
};

// The bytes of an end's output queue that have not left it.
inline uint32_t output_queued(const EndRecord& e) {
    const uint32_t written = e.written.load();
    const uint32_t left = e.left.load();
    const uint32_t flushed = e.flushed_to.load();
    const uint32_t gone = static_cast<int32_t>(left - flushed) > 0 ? left : flushed;
    return static_cast<int32_t>(written - gone) > 0 ? written - gone : 0;
}

struct Record {
    uint32_t magic;
    EndRecord end[2];
};

// The tick in force for an end.
inline uint32_t status_tick(const EndRecord& e) {
    constexpr uint32_t kAsyncLowLatency = 1u << 13;
    if (e.low_latency_tick_us != 0 && (e.serial_flags.load() & kAsyncLowLatency) != 0)
        return e.low_latency_tick_us;
    return e.status_tick_us;
}

}  // namespace td::standin
