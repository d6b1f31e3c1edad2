// A stand-in for two serial ports joined by a null-modem cable, for tests and benchmarks that run
// td's real tty backend: two pseudo-terminal pairs whose terminal ends the tds open (through the
// preloaded shim, serial_shim.cpp, which answers the modem ioctls from a shared record), and a
// thread that moves the bytes between the master ends with the timing of a line:
//   Instant  every byte at once;
//   Uart16550  ten bit times a byte at the sender's speed, then the receiver's FIFO: its bytes are
//           handed over once it holds the trigger level (the stand-in rx_trig_bytes file of the
//           receiving end, under its system directory) or four character times after the last
//           byte came in;
//   Usb     ten bit times a byte, handed over (and line changes reported to TIOCMIWAIT) at the
//           latency timer's ticks (1 ms with ASYNC_LOW_LATENCY) and once a packet's worth (62
//           bytes) is in, every modem ioctl a 1 ms round trip.
// An end whose termios has CRTSCTS sends only while its CTS (the other side's RTS) is up: its
// bytes wait in its output queue meanwhile (TIOCOUTQ counts them, a flush of the output drops
// them), and a UART's transmitter still sends the FIFO's worth (16 bytes) it has taken; at an end
// with CRTSCTS whose terminal is full the bytes wait and its RTS counts as down (throttled), where
// without it they are lost as in an overrun.
// An end can be unplugged (its master closed: the td's descriptor hangs up, reads and ioctls give
// EIO, the device is gone) and plugged in again (a new pseudo-terminal behind the same device).
// With TD_SHIM_LOG=FILE in their environment the tds' shims write every modem call and every byte
// read and written to FILE, with the time in microseconds, the pid and the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/serial_record.h"

namespace td::test {

enum class SerialModel { Instant, Uart16550, Usb };

struct StandinOptions {
    SerialModel model = SerialModel::Instant;
    int trigger = 8;      // Uart16550: the rx_trig_bytes of both ends at the start
    int latency_ms = 16;  // Usb: the latency timer of both ends
    // End 1's first RTS/DTR drop after an open waits until end 0 has seen the open's raise
    // (serial_record.h).
    bool hold_first_drop = false;
    // A cable without DTR to DSR and DCD (RTS/CTS and the data wires only).
    bool no_dtr_wire = false;
};

class SerialStandin {
  public:
    explicit SerialStandin(const StandinOptions& options);
    ~SerialStandin();
    SerialStandin(const SerialStandin&) = delete;
    SerialStandin& operator=(const SerialStandin&) = delete;

    // The device of end 0 or 1, for --com1=.
    std::string device(int end) const;
    // The system directory of an end (its rx_trig_bytes), for --sys-dir=; its lock directory,
    // for --lock-dir=.
    std::string sys_dir(int end) const;
    std::string lock_dir(int end) const;
    // The port arguments of end 0 or 1.
    std::vector<std::string> port_args(int end) const;
    // NAME=VALUE settings a td needs to use the stand-in (the preloaded shim).
    std::vector<std::string> environment() const;

    void unplug(int end);
    void replug(int end);

    standin::EndRecord& end(int i);
    // Waits until the device of `end` has been opened `count` times in all; false after
    // `seconds` (a bound for a broken run, not an order of events).
    bool wait_for_opens(int end, uint32_t count, int seconds);
    // Bytes moved from end `from` to the other.
    uint64_t bytes_from(int from) const;
    // The receive trigger now in the stand-in rx_trig_bytes of an end.
    int trigger(int end) const;

    // Hardware flow control: the bytes end `from` has sent with CRTSCTS in its termios (a
    // stream's: the handshake's go without it); the `nth` of its next such bytes is lost on the
    // line (an overrun); its next such bytes stop after `count` more, as if the other side held
    // its RTS low, until released; waits until it has sent `count` in all (false after `seconds`,
    // a bound for a broken run).
    uint64_t stream_bytes_from(int from) const;
    void lose_stream_byte(int from, uint64_t nth);
    void hold_stream(int from, uint64_t count);
    void release_stream(int from);
    bool wait_for_stream_bytes(int from, uint64_t count, int seconds);
    // The next byte of value `value` that end `from` sends without CRTSCTS (the handshake's)
    // once it has sent `after` bytes with it goes as `replacement` (a code damaged on the line).
    void damage_handshake_byte(int from, uint8_t value, uint8_t replacement, uint64_t after);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace td::test
