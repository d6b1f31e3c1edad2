// One machine's end of the twin cable (twin_cable.h) as its link (LinkPort): compiled into both
// copies of td in the test program, each end calling its own machine's keyboard and ticks.
// Where a driver would wait on the line, the end waits on the cable's clock: a byte's first wait
// has no limit (Esc or F2 ends it), a wait within a block gives up after the stall time without
// a byte, and every look at the line is a millisecond of line time. A serial line streams, a
// stream's bytes crossing at once as the handshake's do.
#pragma once

#include <algorithm>
#include <cstdint>

#include "keys/keys.h"
#include "link/ports.h"
#include "link/serial.h"
#include "link/wait.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "transfer/link_control.h"
#include "transfer/twin_cable.h"

namespace td::xfer {

class TwinEnd : public LinkPort {
  public:
    TwinEnd(twin::Cable& cable, int side) : cable_(cable), side_(side) {}

    int send_byte(uint8_t b) override {
        if (abort_key_pressed()) return kCodeAborted;
        if (cable_.hung()) return give_up(kLinkFailed);
        cable_.send(side_, &b, 1);
        return 1;
    }
    int receive_byte() override {
        for (;;) {
            host_tick();
            if (abort_key_pressed()) return kCodeAborted;
            const int b = cable_.take(side_);
            if (b >= 0) return b;
            if (cable_.hung()) return give_up(kLinkFailed);
            cable_.wait(side_, 1, cable_.now_us() + kLookUs);
        }
    }
    int send_block(const uint8_t* bytes, int n) override {
        uint8_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum = static_cast<uint8_t>(sum + bytes[i]);
        last_block_sum = sum;
        if (cable_.hung()) return give_up(kLinkStalled);
        cable_.send(side_, bytes, static_cast<size_t>(n));
        return kLinkDone;
    }
    int receive_block(uint8_t* bytes, int n) override {
        const auto need = static_cast<size_t>(n);
        size_t had = cable_.waiting_bytes(side_);
        int64_t last_byte_us = cable_.now_us();
        while (had < need) {
            const int64_t stall_us = int64_t{stall_time_in_force_ms()} * 1000;
            const int64_t now = cable_.now_us();
            if (cable_.hung()) return give_up(kLinkStalled);
            if (now - last_byte_us >= stall_us) {
                link_failed = true;
                return kLinkStalled;
            }
            // An Esc within a block is noted, and ends the wait once the line has been still a
            // while (as the drivers' waits within a byte do).
            if (!abort_typed && abort_key_pressed()) abort_typed = true;
            if (abort_typed && now - last_byte_us >= kAbortGraceMs * 1000) return kLinkAborted;
            cable_.wait(side_, need, std::min(last_byte_us + stall_us, now + kTickUs));
            host_tick();
            const size_t have = cable_.waiting_bytes(side_);
            if (have > had) last_byte_us = cable_.now_us();
            had = have;
        }
        uint8_t sum = 0;
        for (int i = 0; i < n; ++i) {
            bytes[i] = static_cast<uint8_t>(cable_.take(side_));
            if (i < n - 1) sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        last_block_sum = sum;
        return kLinkDone;
    }
    // A serial line streams (a td run as a td whose line cannot is told by td_lacks.stream).
    bool can_stream() override { return link_kind == kSerialLink; }
    bool stream_enter() override {
        cable_.stream_enter(side_);
        return true;
    }
    size_t stream_write(const uint8_t* bytes, size_t n, int64_t /*until_ms*/,
                        StreamEnd* end) override {
        if (cable_.hung()) {
            *end = StreamEnd::Lost;
            return 0;
        }
        cable_.stream_send(side_, bytes, n);
        *end = StreamEnd::Done;
        return n;
    }
    size_t stream_read(uint8_t* bytes, size_t want, int64_t until_ms, StreamEnd* end) override {
        if (cable_.hung()) {
            *end = StreamEnd::Lost;
            return 0;
        }
        const bool whole = cable_.wait(side_, want, until_ms * 1000, true);
        const size_t got = cable_.stream_take(side_, bytes, want);
        *end = whole && got == want ? StreamEnd::Done : StreamEnd::Deadline;
        return got;
    }
    void stream_leave() override { cable_.stream_leave(side_); }

    bool byte_begun() override { return look(0); }
    bool calling() override { return look(0); }
    bool gone() override { return false; }
    int64_t now_ms() override { return cable_.now_us() / 1000; }
    void pause(int64_t us) override {
        look(us);
        host_tick();
    }

  private:
    static constexpr int64_t kLookUs = 1000;
    static constexpr int64_t kTickUs = 10000;

    int give_up(int result) {
        link_failed = true;
        // Both machines wait for good (the cable found it): the operator gives up.
        kbd_type(kKeyEsc);
        return result;
    }

    // One look at the line: a byte is there, or a millisecond (at least `us`) of line time
    // passes once the other side waits too.
    bool look(int64_t us) {
        if (cable_.waiting_bytes(side_) > 0) return true;
        if (cable_.hung()) {
            give_up(0);
            return false;
        }
        return cable_.wait(side_, 1, cable_.now_us() + std::max(us, kLookUs));
    }

    twin::Cable& cable_;
    const int side_;
};

}  // namespace td::xfer
