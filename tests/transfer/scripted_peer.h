// The other side of a transfer played by a script in this process: td's send and receive loops run
// in the test's thread over this link (set_link_port), and the script, on a thread of its own,
// reads what td sends and sends what a peer would. Nothing here waits on the wall clock: the
// link's clock moves when the script says so (pass), or, when both sides wait for each other, by
// a millisecond at each look td takes, so that td's own time limits run out as they would on a
// silent line; with a line speed set, also by the time the bytes take on the line. A byte td
// sends is taken by the peer at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "keys/keys.h"
#include "link/ports.h"
#include "link/serial.h"
#include "link/wait.h"
#include "pc/keyboard.h"
#include "transfer/link_control.h"

namespace td {

class ScriptedPeer : public LinkPort {
  public:
    // `script` runs on the peer's thread once start() is called.
    explicit ScriptedPeer(std::function<void(ScriptedPeer&)> script) : script_(std::move(script)) {}
    ~ScriptedPeer() override { finish(); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // td's link becomes this peer, and the script begins.
    void start() {
        set_link_port(this);
        thread_ = std::thread([this] {
            script_(*this);
            std::lock_guard<std::mutex> lock(mutex_);
            script_done_ = true;
            changed_.notify_all();
        });
    }
    // td's side is done: a script still waiting for td is answered that nothing more comes, and
    // the link is the cable port again.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            td_done_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        set_link_port(nullptr);
    }

    // ---- The peer's side (the script's thread) ----

    // The next byte td sent, or -1 once td's side is done.
    int take_code() {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for_td(lock, 1);
        if (to_peer_.empty()) return -1;
        const int b = to_peer_.front();
        to_peer_.pop_front();
        return b;
    }
    // The next `n` bytes td sent; false (and fewer) once td's side is done.
    bool take_block(void* buffer, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for_td(lock, n);
        if (to_peer_.size() < n) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < n; ++i) {
            out[i] = to_peer_.front();
            to_peer_.pop_front();
        }
        return true;
    }
    void put_code(uint8_t b) { put_block(&b, 1); }
    void put_code(ControlCode c) { put_code(static_cast<uint8_t>(c)); }
    void put_block(const void* bytes, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* in = static_cast<const uint8_t*>(bytes);
        // With a line speed, each byte is on the line after the one before it.
        int64_t due = std::max(line_free_us_, clock_us_);
        for (size_t i = 0; i < n; ++i) {
            due += byte_us();
            to_td_.push_back({in[i], due});
        }
        line_free_us_ = due;
        changed_.notify_all();
    }
    // A moment between two sends of the peer's: what it sends next begins on the line `ms`
    // after what it sent last has crossed.
    void gap(int64_t ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_free_us_ = std::max(line_free_us_, clock_us_) + ms * 1000;
    }
    // The peer is silent for `ms`: td's clock moves on.
    void pass(int64_t ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        clock_us_ += ms * 1000;
        changed_.notify_all();
    }
    // From now on every byte that crosses takes its time on td's clock: ten bit times at `baud`
    // (0: none).
    void set_line_speed(int baud) {
        std::lock_guard<std::mutex> lock(mutex_);
        baud_ = baud;
    }
    // td's operator types Esc: td's keyboard has it at td's next look at the line.
    void type_esc() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++escs_;
        changed_.notify_all();
    }
    // The test's side has reached a point the script waits for (td's thread).
    void reached() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reached_;
        // The script goes on from here: it is no longer waiting, though its thread has yet to run.
        if (peer_needs_ == kAwaiting) peer_needs_ = 0;
        changed_.notify_all();
    }
    // The script waits until the test's side has reached its next point (false once td's side is
    // done without).
    bool await_reached() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int seen = awaited_++;
        peer_needs_ = kAwaiting;
        changed_.notify_all();
        changed_.wait(lock, [&] { return reached_ > seen || td_done_; });
        peer_needs_ = 0;
        return reached_ > seen;
    }

    // td's operator types Esc while td takes the next block the peer sends (keys held).
    void type_esc_in_next_block() {
        std::lock_guard<std::mutex> lock(mutex_);
        esc_in_block_ = true;
    }
    // From now on td's blocks and bytes find the peer gone silent in the middle of them.
    void go_silent() {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_ = true;
        changed_.notify_all();
    }

    // ---- The stream (LinkPort's stream calls) ----

    // td's line can stream: td's stream calls move bytes on a channel of their own beside the
    // handshake's, which the peer reads with take_stream and fills with put_stream.
    void set_streams(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        streams_ = on;
    }
    // The next `n` bytes td streamed; false (and fewer) once td's side is done.
    bool take_stream(void* buffer, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        stream_needs_ = n;
        changed_.notify_all();
        changed_.wait(lock, [&] { return to_peer_stream_.size() >= n || td_done_; });
        stream_needs_ = 0;
        if (to_peer_stream_.size() < n) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < n; ++i) {
            out[i] = to_peer_stream_.front();
            to_peer_stream_.pop_front();
        }
        return true;
    }
    // Streams bytes to td: held by td's flow control until td enters, dropped when td leaves
    // before it has read them.
    void put_stream(const void* bytes, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* in = static_cast<const uint8_t*>(bytes);
        to_td_stream_.insert(to_td_stream_.end(), in, in + n);
        changed_.notify_all();
    }
    // The peer's flow control: only `n` more of td's stream bytes go (the peer's receive buffer
    // has no more room, or it has stopped taking them); unlimited again with kUnlimited.
    static constexpr size_t kUnlimited = static_cast<size_t>(-1);
    void stream_room(size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_room_ = n;
        changed_.notify_all();
    }
    // From now on td's stream calls find the link lost.
    void lose_stream() {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_lost_ = true;
        changed_.notify_all();
    }
    // How often td has entered and left the stream, and whether it is in it now.
    int stream_enters() {
        std::lock_guard<std::mutex> lock(mutex_);
        return enters_;
    }
    int stream_leaves() {
        std::lock_guard<std::mutex> lock(mutex_);
        return leaves_;
    }
    bool td_in_stream() {
        std::lock_guard<std::mutex> lock(mutex_);
        return in_stream_;
    }

    // ---- td's side (LinkPort) ----

    bool can_stream() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }
    bool stream_enter() override {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_TRUE(streams_) << "a stream entered on a line without one";
        EXPECT_FALSE(in_stream_) << "the stream entered twice";
        if (stream_lost_) return false;
        in_stream_ = true;
        ++enters_;
        changed_.notify_all();
        return true;
    }
    size_t stream_write(const uint8_t* bytes, size_t n, int64_t until_ms,
                        StreamEnd* end) override {
        take_escs();
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(in_stream_) << "a stream write outside the stream";
        size_t done = 0;
        for (;;) {
            if (stream_lost_) {
                *end = StreamEnd::Lost;
                return done;
            }
            const size_t k = std::min(n - done, stream_room_);
            if (stream_room_ != kUnlimited) stream_room_ -= k;
            to_peer_stream_.insert(to_peer_stream_.end(), bytes + done, bytes + done + k);
            done += k;
            cross(k);
            if (k > 0) changed_.notify_all();
            if (done == n) {
                *end = StreamEnd::Done;
                return done;
            }
            if (escs_ > 0) {
                *end = StreamEnd::Deadline;
                return done;
            }
            if (peer_idle()) {
                // The peer takes no more until td does something else: the slice runs out.
                clock_us_ = std::max(clock_us_, until_ms * 1000);
                *end = StreamEnd::Deadline;
                return done;
            }
            changed_.wait(lock);
        }
    }
    size_t stream_read(uint8_t* bytes, size_t want, int64_t until_ms, StreamEnd* end) override {
        take_escs();
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(in_stream_) << "a stream read outside the stream";
        size_t got = 0;
        for (;;) {
            while (got < want && !to_td_stream_.empty()) {
                bytes[got++] = to_td_stream_.front();
                to_td_stream_.pop_front();
            }
            cross(got);
            if (got == want) {
                *end = StreamEnd::Done;
                return got;
            }
            if (stream_lost_) {
                *end = StreamEnd::Lost;
                return got;
            }
            if (escs_ > 0) {
                // td's keyboard gets it at its next look.
                *end = StreamEnd::Deadline;
                return got;
            }
            if (peer_idle()) {
                // Nothing more comes: the slice runs out.
                clock_us_ = std::max(clock_us_, until_ms * 1000);
                *end = StreamEnd::Deadline;
                return got;
            }
            changed_.wait(lock);
        }
    }
    void stream_leave() override {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_TRUE(in_stream_) << "a stream left that was not entered";
        in_stream_ = false;
        ++leaves_;
        to_td_stream_.clear();
        changed_.notify_all();
    }


    int send_byte(uint8_t b) override {
        outside_stream();
        take_escs();
        if (abort_key_pressed()) return kCodeAborted;
        return deliver(&b, 1) ? 1 : kLinkFailed;
    }
    int receive_byte() override {
        outside_stream();
        for (;;) {
            take_escs();
            if (abort_key_pressed()) return kCodeAborted;
            std::unique_lock<std::mutex> lock(mutex_);
            if (!to_td_.empty()) {
                const int b = take_byte();
                return b;
            }
            // An Esc typed since the look above: taken at the next (waiting here, with the script
            // idle, nothing would wake td for it).
            if (escs_ > 0) continue;
            if (peer_idle()) {
                // Nothing will come: a silent other side is a failed link.
                link_failed = true;
                return kLinkFailed;
            }
            changed_.wait(lock);
        }
    }
    int send_block(const uint8_t* bytes, int n) override {
        outside_stream();
        uint8_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum = static_cast<uint8_t>(sum + bytes[i]);
        last_block_sum = sum;
        if (!deliver(bytes, static_cast<size_t>(n))) return kLinkStalled;
        return kLinkDone;
    }
    int receive_block(uint8_t* bytes, int n) override {
        outside_stream();
        bool esc = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            esc = esc_in_block_;
            esc_in_block_ = false;
        }
        if (esc) {
            // The host's tick inside the block's waits takes it (aside, while keys are held).
            kbd_type(kKeyEsc);
            host_tick();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (to_td_.size() >= static_cast<size_t>(n)) break;
            if (peer_idle() || silent_) {
                link_failed = true;
                return kLinkStalled;
            }
            changed_.wait(lock);
        }
        uint8_t sum = 0;
        for (int i = 0; i < n; ++i) {
            bytes[i] = take_byte();
            if (i < n - 1) sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        last_block_sum = sum;
        return kLinkDone;
    }
    bool byte_begun() override { return look(0); }
    bool calling() override { return look(0); }
    bool gone() override { return false; }
    int64_t now_ms() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return clock_us_ / 1000;
    }
    void pause(int64_t us) override {
        look(us);
        host_tick();
    }

  private:
    // The handshake's bytes move only outside a stream.
    void outside_stream() {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_FALSE(in_stream_) << "a byte of the handshake inside the stream";
    }

    // Whether the script can do nothing more until td does: it waits for bytes td has not sent
    // yet, or it has ended.
    bool peer_idle() const {
        return script_done_ || to_peer_.size() < peer_needs_ || peer_needs_ == kAwaiting ||
               to_peer_stream_.size() < stream_needs_;
    }
    static constexpr size_t kAwaiting = static_cast<size_t>(-1);

    // The script waits for `n` bytes of td's.
    void wait_for_td(std::unique_lock<std::mutex>& lock, size_t n) {
        peer_needs_ = n;
        changed_.notify_all();
        changed_.wait(lock, [&] { return to_peer_.size() >= n || td_done_; });
        peer_needs_ = 0;
    }

    bool deliver(const uint8_t* bytes, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_) {
            link_failed = true;
            return false;
        }
        to_peer_.insert(to_peer_.end(), bytes, bytes + n);
        cross(n);
        changed_.notify_all();
        return true;
    }

    // One look at the line from a wait of td's: true when a byte of the peer's is there. Until
    // the script waits for td (or has ended), the look waits for what the script does next;
    // then the clock moves by the pause (a millisecond at least).
    bool look(int64_t us) {
        take_escs();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return due() || peer_idle() || escs_ > 0; });
        if (due()) return true;
        if (escs_ == 0) clock_us_ += us > 1000 ? us : 1000;
        return false;
    }

    // Whether a byte of the peer's has begun on the line.
    bool due() const { return !to_td_.empty() && to_td_.front().second - byte_us() <= clock_us_; }

    // The next byte of the peer's, once it has crossed.
    uint8_t take_byte() {
        const auto [b, at] = to_td_.front();
        to_td_.pop_front();
        if (at > clock_us_) clock_us_ = at;
        return b;
    }

    int64_t byte_us() const { return baud_ > 0 ? 10 * 1000000 / baud_ : 0; }

    // `n` bytes of td's crossed the line.
    void cross(size_t n) { clock_us_ += static_cast<int64_t>(n) * byte_us(); }

    // Escs the script typed go to td's keyboard on td's own thread.
    void take_escs() {
        int escs = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            escs = escs_;
            escs_ = 0;
        }
        for (int i = 0; i < escs; ++i)
            kbd_type(kKeyEsc);
    }

    std::function<void(ScriptedPeer&)> script_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> to_peer_;
    std::deque<std::pair<uint8_t, int64_t>> to_td_;  // and when each has crossed
    int64_t line_free_us_ = 0;
    int64_t clock_us_ = 0;
    int baud_ = 0;
    int escs_ = 0;
    size_t peer_needs_ = 0;
    bool script_done_ = false;
    bool td_done_ = false;
    bool silent_ = false;
    bool esc_in_block_ = false;
    int reached_ = 0;
    int awaited_ = 0;
    std::deque<uint8_t> to_peer_stream_;
    std::deque<uint8_t> to_td_stream_;
    size_t stream_needs_ = 0;
    size_t stream_room_ = kUnlimited;
    bool streams_ = false;
    bool in_stream_ = false;
    bool stream_lost_ = false;
    int enters_ = 0;
    int leaves_ = 0;
};

}  // namespace td
