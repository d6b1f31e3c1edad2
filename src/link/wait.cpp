#include "link/wait.h"

#include "link/ports.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "pc/io_bus.h"

namespace td {

bool link_failed = false;
bool keys_held = false;
bool abort_typed = false;

namespace {

// The connection losses of each port (COM1-3, LPT1-3) when the link was last watched.
uint32_t losses_watched[2][3] = {};

// Whether the other side's program, there before, is gone (ports_peer_gone).
bool peer_left(uint16_t port) {
    bool serial = false;
    int n = 0;
    return listed_port(port, serial, n) && ports_peer_gone(serial, n);
}
// The stall time of the StallLimit in force, or 0, and whether the operator's stop set it.
int stall_limit_ms = 0;
bool stall_limit_stop = false;

int stall_ms() {
    const int ms = link_stall_timeout_ms();
    return stall_limit_ms > 0 && stall_limit_ms < ms ? stall_limit_ms : ms;
}

// The keyboard is polled on a clock, not on every read of the port: a poll asks the host for keys
// (a system call on a terminal) and would cost most of the speed of a fast link.
constexpr int64_t kKeyPollMs = 2;
// While the port answers fast the clock is read once per this many reads; once reads of this
// many come slower than kSlowStrideMs (the port model sleeping, a slow device), on every read.
constexpr uint32_t kClockStride = 64;
constexpr int64_t kSlowStrideMs = 2;

enum class Limit { None, Stall };
// What an Esc or F2 does to a wait: polled before the port is first looked at and ending the wait
// (a byte's first waits), ending the wait when seen later (nothing of the byte has gone yet), or
// only noted (the byte has been handed over: ending here would leave the two sides counting it
// differently).
enum class Keys { First, Later, Noted };

int wait_for(uint16_t port, uint8_t mask, uint8_t want, Keys keys, Limit limit) {
    if (keys == Keys::First && abort_key_pressed()) return kLinkAborted;
    uint8_t v = port_in(port);
    if ((v & mask) == want) return kLinkDone;
    // The clock is first read a stride into the wait: most waits of a running transfer end
    // before that.
    int64_t last_change = -1;
    int64_t last_key_poll = 0;
    int64_t last_clock = 0;
    uint32_t stride = kClockStride;
    uint8_t last = v;
    bool changed = false;
    for (uint32_t reads = 1;; ++reads) {
        v = port_in(port);
        if ((v & mask) == want) return kLinkDone;
        if (v != last) {
            last = v;
            changed = true;
        }
        if (reads % stride != 0) continue;
        if (link_gone(port)) {
            link_failed = true;
            return kLinkStalled;
        }
        // A wait that gives up on a silent line gives up at once when the other side is gone: the
        // lines of a gone peer change once, and would be waited on for the whole stall time.
        // (A wait for the call goes on: another program may take the end and call yet.)
        if ((limit == Limit::Stall || open_waits_stall()) && peer_left(port)) {
            link_failed = true;
            return kLinkStalled;
        }
        const int64_t now = host_millis();
        if (last_change < 0) {
            last_change = last_key_poll = last_clock = now;
            continue;
        }
        if (now - last_clock >= kSlowStrideMs) stride = 1;
        last_clock = now;
        if (changed) {
            changed = false;
            last_change = now;
        }
        if (now - last_key_poll >= kKeyPollMs) {
            last_key_poll = now;
            if (keys != Keys::Noted) {
                if (abort_key_pressed()) return kLinkAborted;
            } else if (!abort_typed && abort_key_pressed()) {
                // The next wait that a key may end takes it.
                abort_typed = true;
            }
        }
        // An Esc held back during the exchange, or noted in the middle of a byte: the other side
        // has stopped answering, so the bytes will not go through anyway. The Esc stays noted
        // for the transfer loop, which ends the transfer with it.
        if ((keys_held || keys == Keys::Noted) && abort_typed && now - last_change >= kAbortGraceMs)
            return kLinkAborted;
        if (limit == Limit::Stall && now - last_change >= stall_ms()) {
            link_failed = true;
            return kLinkStalled;
        }
        if (limit == Limit::None && open_wait_over(now, last_change)) {
            link_failed = true;
            return kLinkStalled;
        }
    }
}

}  // namespace

void watch_link() {
    abort_typed = false;
    for (int serial = 0; serial < 2; ++serial) {
        for (int n = 0; n < 3; ++n)
            losses_watched[serial][n] = ports_line_losses(serial != 0, n);
    }
}

bool link_gone(uint16_t port) {
    bool serial = false;
    int n = 0;
    if (!listed_port(port, serial, n)) return true;
    return ports_line_losses(serial, n) != losses_watched[serial ? 1 : 0][n];
}

StallLimit::StallLimit(int ms, bool after_stop)
    : saved_(stall_limit_ms), saved_stop_(stall_limit_stop) {
    stall_limit_ms = ms;
    stall_limit_stop = after_stop;
}

StallLimit::~StallLimit() {
    stall_limit_ms = saved_;
    stall_limit_stop = saved_stop_;
}

int stall_time_in_force_ms() {
    return stall_ms();
}

bool stall_after_stop() {
    return stall_limit_stop && stall_limit_ms > 0;
}

int wait_keyed(uint16_t port, uint8_t mask, uint8_t want) {
    return wait_for(port, mask, want, Keys::First, Limit::None);
}

int wait_unkeyed(uint16_t port, uint8_t mask, uint8_t want) {
    return wait_for(port, mask, want, Keys::Noted, Limit::Stall);
}

int wait_unkeyed_unlimited(uint16_t port, uint8_t mask, uint8_t want) {
    return wait_for(port, mask, want, Keys::Later, Limit::None);
}

}  // namespace td
