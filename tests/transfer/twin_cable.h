// The cable between the test's machine and its twin (twin.h), both in this process on threads of
// their own: two byte queues and one clock that moves only when neither side can go on without
// it. A side that waits (for bytes, or for its clock to reach a time) and finds the other side
// waiting too moves the clock to the earlier of the two times; while the other side runs, the
// wait waits for it. So each side's time limits run out exactly as on a silent line, and nothing
// depends on how fast either thread runs. A byte sent is on the other side at once.
//
// Neither machine's own types appear here: both copies of td in the test program share this one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>

namespace twin {

class Cable {
  public:
    static constexpr int kHere = 0;  // the test's machine
    static constexpr int kTwin = 1;  // the other one
    // A wait with no time of its own.
    static constexpr int64_t kForever = INT64_MAX;
    // Line time after which a wait that nothing ends is taken for a hang: the test fails and
    // the waits give up.
    static constexpr int64_t kHangUs = int64_t{3600} * 1000000;

    // Bit errors on the bytes side `s` receives: a byte has one bit flipped with probability
    // `rate` (as on the virtual cable).
    void set_bit_errors(int s, double rate, uint32_t seed) {
        std::lock_guard<std::mutex> lock(mutex_);
        side_[s].error_rate = rate;
        side_[s].errors.seed(seed);
    }

    // Side `s` sends: the bytes are the other side's at once. A side switched off stops here
    // for good (as a machine that lost its power).
    void send(int s, const uint8_t* bytes, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        Side& to = side_[1 - s];
        for (size_t i = 0; i < n; ++i) {
            if (side_[s].cut_at >= 0 && side_[s].sent >= side_[s].cut_at) side_[s].off = true;
            if (side_[s].off) stop_for_good(lock, s);
            to.queue.push_back(damaged(to, bytes[i]));
            ++side_[s].sent;
        }
        changed_.notify_all();
    }
    // The next byte for side `s`, or -1.
    int take(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        Side& me = side_[s];
        if (me.off) return -1;
        if (me.queue.empty()) return -1;
        const uint8_t b = me.queue.front();
        me.queue.pop_front();
        return b;
    }
    size_t waiting_bytes(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        return side_[s].queue.size();
    }
    // Side `s` waits until `n` bytes are there for it (of the stream's, with `stream`) or the
    // clock has reached `until_us`; whether the bytes are there.
    bool wait(int s, size_t n, int64_t until_us, bool stream = false) {
        std::unique_lock<std::mutex> lock(mutex_);
        Side& me = side_[s];
        Side& other = side_[1 - s];
        me.blocked = true;
        me.need = n;
        me.until = until_us;
        me.on_stream = stream;
        changed_.notify_all();
        for (;;) {
            if (me.off) stop_for_good(lock, s);
            if (waiting(me).size() >= n || clock_us_ >= until_us) break;
            if (!runs(other)) {
                // Neither side can go on: the time of the earlier wait comes.
                int64_t next = until_us;
                if (other.blocked && !other.off && !other.done) next = std::min(next, other.until);
                if (next == kForever || next > kHangUs) {
                    hung_ = true;
                    break;
                }
                clock_us_ = std::max(clock_us_, next);
                changed_.notify_all();
                continue;
            }
            changed_.wait(lock);
        }
        me.blocked = false;
        me.on_stream = false;
        if (hung_ && !reported_) {
            reported_ = true;
            ADD_FAILURE() << "both machines wait for each other with nothing to end the wait (side "
                          << s << " until " << until_us << ", the other "
                          << (other.done ? "done" : other.off ? "off" : "waiting") << " until "
                          << other.until << ", line time " << clock_us_ << " us)";
        }
        return waiting(me).size() >= n;
    }

    // ---- The stream: bytes paced by the line's flow control, beside the handshake's ----

    // Side `s` enters the stream; bytes streamed to it meanwhile are kept for it until then.
    void stream_enter(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        side_[s].in_stream = true;
        changed_.notify_all();
    }
    void stream_send(int s, const uint8_t* bytes, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (side_[s].off) stop_for_good(lock, s);
        Side& to = side_[1 - s];
        for (size_t i = 0; i < n; ++i)
            to.stream.push_back(damaged(to, bytes[i]));
        side_[s].sent += static_cast<int64_t>(n);
        changed_.notify_all();
    }
    // Up to `want` of the bytes streamed to side `s`.
    size_t stream_take(int s, uint8_t* bytes, size_t want) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<uint8_t>& in = side_[s].stream;
        size_t got = 0;
        while (got < want && !in.empty()) {
            bytes[got++] = in.front();
            in.pop_front();
        }
        return got;
    }
    // Side `s` leaves the stream: what was streamed to it and not taken is lost.
    void stream_leave(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        side_[s].in_stream = false;
        side_[s].stream.clear();
        changed_.notify_all();
    }
    // Both sides waited for good: every wait from now on gives up.
    bool hung() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hung_;
    }
    int64_t now_us() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clock_us_;
    }

    // Side `s` has ended its part (its thread goes on no more on this cable).
    void done(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        side_[s].done = true;
        changed_.notify_all();
    }
    // Side `s` is switched off: from its next call on it does nothing more, and nothing more of
    // it crosses.
    void switch_off(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        side_[s].off = true;
        changed_.notify_all();
    }
    // Side `s` is switched off once it has sent `bytes` bytes in all.
    void switch_off_after(int s, int64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        side_[s].cut_at = bytes;
    }
    int64_t sent(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        return side_[s].sent;
    }
    bool switched_off(int s) {
        std::lock_guard<std::mutex> lock(mutex_);
        return side_[s].off;
    }
    // Waits until side `s` has ended or, switched off, has stopped for good; whether it stopped.
    bool stopped(int s) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return side_[s].done || side_[s].parked; });
        return side_[s].parked;
    }
    // The test's side has let the twin go (twin.h: its operator types Esc from now on, as a
    // forked peer's did once released).
    // Only once the twin has waited more than `after_us` of line time with nothing more to
    // come: what is there for it it takes first, and what it still has to do on its own it does.
    void release(int64_t after_us = kReleaseUs) {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        released_at_ = clock_us_ + after_us;
        changed_.notify_all();
    }
    bool released() {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_ && clock_us_ > released_at_;
    }
    static constexpr int64_t kReleaseUs = 5000000;

  private:
    struct Side {
        std::deque<uint8_t> queue;   // bytes for this side
        std::deque<uint8_t> stream;  // bytes streamed to this side
        bool in_stream = false;
        bool on_stream = false;      // its wait is for stream bytes
        bool blocked = false;
        size_t need = 0;
        int64_t until = 0;
        bool done = false;
        bool off = false;
        bool parked = false;  // switched off, and its thread stopped here
        int64_t sent = 0;
        int64_t cut_at = -1;
        double error_rate = 0;
        std::mt19937 errors;
    };

    static const std::deque<uint8_t>& waiting(const Side& side) {
        return side.on_stream ? side.stream : side.queue;
    }

    // Whether the side can go on without the clock: it runs, or its wait is over.
    bool runs(const Side& side) const {
        if (side.off || side.done) return false;
        if (!side.blocked) return true;
        return waiting(side).size() >= side.need || clock_us_ >= side.until;
    }

    uint8_t damaged(Side& to, uint8_t b) {
        if (to.error_rate <= 0) return b;
        if (std::uniform_real_distribution<double>(0.0, 1.0)(to.errors) < to.error_rate)
            b ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(to.errors));
        return b;
    }

    // A switched-off side's thread waits here until the program ends.
    [[noreturn]] void stop_for_good(std::unique_lock<std::mutex>& lock, int s) {
        side_[s].parked = true;
        changed_.notify_all();
        for (;;)
            changed_.wait(lock);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Side side_[2];
    int64_t clock_us_ = 0;
    bool released_ = false;
    int64_t released_at_ = 0;
    bool hung_ = false;
    bool reported_ = false;
};

}  // namespace twin
