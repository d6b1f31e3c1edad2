#include "pc/cable.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "pc/idle_pacer.h"
#include "pc/unique_fd.h"

namespace td {

CableOptions cable_options = {false, 0.0, 0};

void reset_cable_options() {
    cable_options = CableOptions{false, 0.0, 0};
}

namespace {

constexpr uint32_t kMagic = 0x4C424354;  // "TCBL"
constexpr uint32_t kVersion = 8;
constexpr uint32_t kRingSize = 16;
// How long a byte waits for a line change of its sender before it is taken all the same.
constexpr int64_t kLineAfterByteNs = 100000000;
// Line states the other side has yet to see; a reader that falls further behind skips ahead.
constexpr uint32_t kLineRingSize = 64;
constexpr uint32_t kLineLagLimit = 32;
// Whether the other end's holder still lives is asked this often (and the clock for it read once
// per kPeerClockStride reads of the lines).
constexpr int64_t kPeerCheckUs = 50000;
constexpr uint32_t kPeerClockStride = 64;

// A blocked wait wakes as early before a byte of either side is due as this machine's timed
// waits have been coming back late, and never less early than the lines' common margin.
constexpr int64_t kMinLatenessNs = kBlockWakeMarginNs;
constexpr int64_t kMaxLatenessNs = 1000000;
constexpr int64_t kLatenessStepNs = 1800;
// How long after its own byte is due an end keeps spinning for the other side's answer to it.
constexpr int64_t kAnswerSpinNs = 50000;
// Streaming: the bytes that may be on their way from one end to the other at once, as a tty's
// receive buffer holds them (the other side's flow control holds the rest back). A reader wakes
// when half of it has come, or what it reads is complete, whichever is first.
constexpr uint32_t kStreamRingSize = 4096;
constexpr uint32_t kStreamWakeBytes = kStreamRingSize / 2;
// A leave drops the bytes of its own end due later than this from now: one due sooner may be
// taken by the other side already.
constexpr int64_t kStreamDropMarginNs = 1000000;

static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<int64_t>::is_always_lock_free);

// A byte on its way: written by the sending end, read by the other. `word` holds the byte's
// number in the stream (high half, so a reader knows a slot is filled without a shared count),
// the sender's divisor and the byte; `due_ns` when it reaches the receive buffer (0: at once).
struct SharedByte {
    std::atomic<uint64_t> word;
    std::atomic<int64_t> due_ns;
    std::atomic<uint32_t> lines_at;  // the sender's count of line changes when it wrote the byte
};

// A byte of a stream: the sender's divisor and the byte (`word`), and when it reaches the other
// side (0: at once). The slot of byte number N is N modulo the ring's size.
struct StreamByte {
    std::atomic<int64_t> due_ns;
    std::atomic<uint32_t> word;
};

// Who holds an end: its process's pid (low half) and the time that process started (high half:
// clock ticks since boot, their low 32 bits; 0 where /proc cannot tell). A pid alone would keep an
// end taken once the system gave its dead holder's pid to another process, this one included.
using Holder = uint64_t;

// Everything in an end is written by that end alone (but for the moment a new holder of the
// other end takes over), each part on cache lines of its own, so the other end's polling of the
// lines never meets a write of anything else: the lines (with the owner, read together), the
// history of line states, the count of bytes this end has taken from the other's ring, and this
// end's ring of bytes.
struct SharedEnd {
    alignas(64) std::atomic<uint64_t> owner;  // the Holder of this end, 0 when free
    // The number of line changes made by this end (high half) and its lines now (low half), in
    // one word so that a reader that keeps up takes both with one load.
    std::atomic<uint64_t> line_now;
    alignas(64) std::atomic<uint32_t> line_ring[kLineRingSize];  // the last states, by number
    alignas(64) std::atomic<uint32_t> taken;  // bytes this end took from the other end's ring
    alignas(64) SharedByte ring[kRingSize];
    // A blocked wait of this end's holder: `waiting` set while it sleeps on `wake`, which the
    // other end counts up (and wakes) after a line change or a byte while the flag is set. Only
    // then: the other end's hot path reads the flag and makes no system call.
    alignas(64) std::atomic<uint32_t> waiting;
    std::atomic<uint32_t> wake;
    // Streaming: the bytes this end has put into its stream ring, and whether it takes the other
    // end's stream bytes now (its flow control lets them come); the stream bytes this end took
    // from the other end's ring; this end's ring of stream bytes.
    alignas(64) std::atomic<uint32_t> stream_written;
    std::atomic<uint32_t> stream_open;
    alignas(64) std::atomic<uint32_t> stream_taken;
    alignas(64) StreamByte stream_ring[kStreamRingSize];
};

struct SharedCable {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> version;
    SharedEnd end[2];
};

// This process's handle on its end.
struct CableEnd {
    SharedCable* shared;
    int index;      // 0 = A, 1 = B
    Holder holder;  // this end's holder: this process
    uint16_t divisor;
    int64_t last_start_ns;  // when the last byte written began to leave the holding register
    int64_t last_end_ns;    // when it has been shifted out
    bool unthrottled;
    bool stopped;
    double bit_error_rate;
    std::mt19937 random;
    // The errors on the other side's data lines D0-D3 (a parallel byte's bits): drawn once for
    // each line state the other side takes, from a generator of their own, so the serial errors
    // of a seed stay as they were.
    std::mt19937 line_random;
    uint32_t flip_seq;   // the line state the flip below belongs to
    uint32_t flip_mask;  // bits of D0-D3 shown inverted in that state
    int64_t peer_checked_us;
    uint32_t peer_reads;  // line reads since the clock was last looked at for the peer check
    Holder peer_owner;
    bool peer_present;
    bool peer_seen;                // a holder of the other end has been seen since the open
    uint32_t seen_seq;             // the other side's line state this end sees now
    uint32_t latest_at_last_read;  // the other side's newest state when this end last looked
    // Kept here so that the hot paths read nothing of their own end's shared lines.
    uint32_t line_seq;    // line changes this end has made
    uint32_t sent;        // bytes this end has put into its ring
    uint32_t peer_taken;  // what the other end had taken when last looked at
    // The byte of the other end seen waiting for its sender's line change, and since when.
    uint32_t held_number;
    int64_t held_since_ns;
    // The other side's count of line changes as this end's reads last reflected it: a blocked
    // wait sleeps only while it stands.
    uint32_t looked_seq;
    // Whether the last read was of the bytes (line status) rather than of the lines: a byte that
    // could be taken ends only such a wait.
    bool reads_bytes;
    uint32_t stream_sent;  // stream bytes this end has put into its ring
    UniqueFd fd;           // the cable file, locked while ends are taken and given back
    char path[512];
};

SharedEnd& own(CableEnd* e) {
    return e->shared->end[e->index];
}
SharedEnd& peer(CableEnd* e) {
    return e->shared->end[1 - e->index];
}

uint32_t line_seq(const SharedEnd& s) {
    return static_cast<uint32_t>(s.line_now.load(std::memory_order_acquire) >> 32);
}

long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* until) {
    // The cable file is shared between processes: no FUTEX_PRIVATE_FLAG.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, until, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

// After a line change or a byte of this end: wakes the other end if it is blocked. The fence
// orders the store before the look at the flag, as the waiter orders its flag before its look
// at what this end stored, so one of the two always sees the other.
void wake_peer(CableEnd* e) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    SharedEnd& other = peer(e);
    if (other.waiting.load(std::memory_order_relaxed) == 0) return;
    other.wake.fetch_add(1, std::memory_order_release);
    futex(other.wake, FUTEX_WAKE, INT_MAX, nullptr);
}

void publish_lines(CableEnd* e, uint32_t lines) {
    SharedEnd& s = own(e);
    const uint32_t seq = ++e->line_seq;
    s.line_ring[seq % kLineRingSize].store(lines, std::memory_order_relaxed);
    s.line_now.store((static_cast<uint64_t>(seq) << 32) | lines, std::memory_order_release);
    wake_peer(e);
}

// Whether `pid` is a process that runs (a zombie has ended), and when it started: field 22 of
// /proc/PID/stat, after the command name in parentheses, which may hold spaces and parentheses
// itself. Without /proc, whether the pid is taken at all, and `start` 0.
bool process_running(int32_t pid, uint32_t* start) {
    *start = 0;
    if (pid <= 0) return false;
    static const bool proc = access("/proc/self/stat", R_OK) == 0;
    if (!proc) return kill(pid, 0) == 0 || errno == EPERM;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return false;
        return kill(pid, 0) == 0 || errno == EPERM;
    }
    char text[1024];
    const ssize_t n = read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* p = std::strrchr(text, ')');
    if (p == nullptr || p[1] != ' ') return false;
    p += 2;
    if (*p == 'Z' || *p == 'X' || *p == 'x') return false;
    for (int field = 3; field < 22 && p != nullptr; ++field) {
        p = std::strchr(p, ' ');
        if (p != nullptr) ++p;
    }
    if (p != nullptr) *start = static_cast<uint32_t>(std::strtoull(p, nullptr, 10));
    return true;
}

Holder holder_of(int32_t pid, uint32_t start) {
    return (static_cast<Holder>(start) << 32) | static_cast<uint32_t>(pid);
}

// This process as the holder of an end (asked each time: a forked child is a holder of its own).
Holder this_holder() {
    const int32_t pid = getpid();
    uint32_t start = 0;
    process_running(pid, &start);
    return holder_of(pid, start);
}

// Whether the holder of an end still runs: its pid is a running process that started when the
// holder did.
bool holder_alive(Holder holder) {
    const auto pid = static_cast<int32_t>(holder & 0xFFFFFFFFu);
    const auto start = static_cast<uint32_t>(holder >> 32);
    uint32_t now = 0;
    if (!process_running(pid, &now)) return false;
    return start == 0 || now == 0 || now == start;
}

// The other end counts as connected while a live process holds it: a new holder is seen at once,
// whether the holder still lives is asked now and then only.
bool peer_present(CableEnd* e) {
    const Holder owner = peer(e).owner.load(std::memory_order_acquire);
    if (owner == e->peer_owner && ++e->peer_reads < kPeerClockStride) return e->peer_present;
    e->peer_reads = 0;
    const int64_t now = pacer_now_us();
    if (owner != e->peer_owner || now - e->peer_checked_us >= kPeerCheckUs) {
        e->peer_checked_us = now;
        const bool present = holder_alive(owner);
        if (present) e->peer_seen = true;
        if (present && (!e->peer_present || owner != e->peer_owner)) {
            e->seen_seq = line_seq(peer(e));
            e->latest_at_last_read = e->seen_seq;
        }
        e->peer_owner = owner;
        e->peer_present = present;
    }
    return e->peer_present;
}

uint32_t cable_inputs(void* self) {
    auto* e = static_cast<CableEnd*>(self);
    if (!peer_present(e)) return kLineStatusMask;  // CTS low, parallel pins floating high
    // A state that the other side's lines took since this end's last look is seen even when it
    // is gone again: the first of them is shown now, the next read shows the present state (or
    // the first one since). So no wait misses a short pulse (a strobe acknowledged and at once
    // followed by the next), and states from before the last look are never shown.
    SharedEnd& other = peer(e);
    const uint64_t now_word = other.line_now.load(std::memory_order_acquire);
    const auto latest = static_cast<uint32_t>(now_word >> 32);
    uint32_t next = e->seen_seq + 1;
    if (static_cast<int32_t>(e->latest_at_last_read - e->seen_seq) > 0) {
        next = e->latest_at_last_read + 1;
    }
    if (latest - next > kLineLagLimit && static_cast<int32_t>(latest - next) > 0) {
        next = latest - kLineLagLimit;
    }
    const uint32_t show = static_cast<int32_t>(latest - next) >= 0 ? next : latest;
    e->seen_seq = show;
    e->latest_at_last_read = latest;
    e->looked_seq = latest;
    e->reads_bytes = false;
    uint32_t p = show == latest
                     ? static_cast<uint32_t>(now_word)
                     : other.line_ring[show % kLineRingSize].load(std::memory_order_relaxed);
    if (e->bit_error_rate > 0) {
        if (show != e->flip_seq) {
            // A parallel byte takes two line states of four data bits (IBM) or four of two
            // (Quadram): half the rate for each state gives about the rate for each byte.
            e->flip_seq = show;
            e->flip_mask = 0;
            if (std::uniform_real_distribution<double>(0.0, 1.0)(e->line_random) <
                e->bit_error_rate / 2) {
                e->flip_mask = 1u << std::uniform_int_distribution<int>(0, 3)(e->line_random);
            }
        }
        p ^= e->flip_mask;
    }
    uint32_t in = 0;
    if (p & kLineRts) in |= kLineCts;
    if (p & kLineDtr) in |= kLineDsr | kLineDcd;  // a null-modem cable's DTR to DSR and DCD
    // D0-D4 of the other side on ERROR, SELECT, PAPER END, ACK, BUSY.
    in |= (p & 0x1F) << 12;
    return in;
}

void cable_set_outputs(void* self, uint32_t lines) {
    auto* e = static_cast<CableEnd*>(self);
    if (e->stopped) return;
    publish_lines(e, lines);
}

void cable_set_divisor(void* self, uint16_t divisor) {
    static_cast<CableEnd*>(self)->divisor = divisor == 0 ? 1 : divisor;
}

// Ten bit times (start, 8 data, stop) at 115,200 / divisor baud.
int64_t frame_ns(uint16_t divisor) {
    return 10 * 1000000000LL * divisor / 115200;
}

bool cable_transmit_ready(void* self) {
    auto* e = static_cast<CableEnd*>(self);
    e->reads_bytes = true;
    return e->unthrottled || pacer_now_ns() >= e->last_start_ns;
}

void cable_transmit(void* self, uint8_t byte) {
    auto* e = static_cast<CableEnd*>(self);
    if (e->stopped) return;
    SharedEnd& s = own(e);
    if (e->sent - e->peer_taken >= kRingSize) {
        e->peer_taken = peer(e).taken.load(std::memory_order_acquire);
        if (e->sent - e->peer_taken >= kRingSize) return;  // line jammed
    }
    int64_t due = 0;
    if (!e->unthrottled) {
        const int64_t now = pacer_now_ns();
        e->last_start_ns = now > e->last_end_ns ? now : e->last_end_ns;
        e->last_end_ns = e->last_start_ns + frame_ns(e->divisor);
        due = e->last_end_ns;
    }
    const uint32_t number = ++e->sent;
    SharedByte& slot = s.ring[number % kRingSize];
    slot.due_ns.store(due, std::memory_order_relaxed);
    slot.lines_at.store(e->line_seq, std::memory_order_relaxed);
    slot.word.store(
        (static_cast<uint64_t>(number) << 32) | (static_cast<uint64_t>(e->divisor) << 8) | byte,
        std::memory_order_release);
    wake_peer(e);
}

int cable_receive(void* self) {
    auto* e = static_cast<CableEnd*>(self);
    e->reads_bytes = true;
    // The count lives in this end's shared line, where it stays in this processor's cache: a
    // new holder of the other end sets it once, to drop what its predecessor left unsent.
    std::atomic<uint32_t>& taken = own(e).taken;
    const uint32_t number = taken.load(std::memory_order_relaxed) + 1;
    const SharedByte& slot = peer(e).ring[number % kRingSize];
    const uint64_t word = slot.word.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(word >> 32) != number) return -1;
    const int64_t due = slot.due_ns.load(std::memory_order_relaxed);
    if (due != 0 && due > pacer_now_ns()) return -1;
    // On a wire the sender's next line change (a UART driver's RTS after its byte) is seen long
    // before the byte has shifted in. Here the byte could be taken first, and a receiver that
    // then answers with its own lines would read the sender's line from before the byte as the
    // answer to it: it hands the byte back at once, the sender misses that and waits, or the
    // two sides count the handshake one step apart and a byte stays in the ring unread. So the
    // byte waits for that change, or a while for a sender that changes no line after it.
    const uint32_t sender_seq = line_seq(peer(e));
    e->looked_seq = sender_seq;
    if (sender_seq == slot.lines_at.load(std::memory_order_relaxed)) {
        const int64_t now = pacer_now_ns();
        if (e->held_number != number) {
            e->held_number = number;
            e->held_since_ns = now;
        }
        if (now - e->held_since_ns < kLineAfterByteNs) return -1;
    }
    taken.store(number, std::memory_order_release);
    auto byte = static_cast<uint8_t>(word & 0xFF);
    const auto tx_divisor = static_cast<uint16_t>(word >> 8);
    if (tx_divisor != e->divisor) byte = garble_byte(byte, tx_divisor, e->divisor);
    if (e->bit_error_rate > 0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(e->random) < e->bit_error_rate) {
        byte ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(e->random));
    }
    return byte;
}

// How late this process's timed waits come back: an estimate of the 99th percentile, moved a
// small step with each wake (up when it came later, down a 99th as much when earlier), so one
// wake far out of line does not leave the waits spinning for long.
int64_t wake_lateness_ns = kMinLatenessNs;

void note_lateness(int64_t late_ns) {
    if (late_ns > wake_lateness_ns) {
        wake_lateness_ns += kLatenessStepNs;
    } else {
        wake_lateness_ns -= kLatenessStepNs / 99;
    }
    if (wake_lateness_ns > kMaxLatenessNs) wake_lateness_ns = kMaxLatenessNs;
    if (wake_lateness_ns < kMinLatenessNs) wake_lateness_ns = kMinLatenessNs;
}

constexpr int64_t kNever = INT64_MAX;

// When something of this end changes by the clock alone, from `now`: the other side's next byte
// reaches the receive buffer, or its wait for a line change of its sender ends, and this end's
// holding register empties (for a reader of the bytes); its own byte lands, and the other side's
// answer follows. `now` when the next byte can be taken at once or an answer is expected any
// moment; kNever when nothing is timed. `present` tells whether the other side's next byte is in
// the ring.
int64_t next_timed(CableEnd* e, int64_t now, bool& present) {
    int64_t next = kNever;
    present = false;
    if (!e->unthrottled && e->last_end_ns + kAnswerSpinNs > now) {
        if (e->last_end_ns <= now) return now;
        next = e->last_end_ns;
    }
    if (!e->reads_bytes) return next;
    const uint32_t number = own(e).taken.load(std::memory_order_relaxed) + 1;
    const SharedByte& slot = peer(e).ring[number % kRingSize];
    present = static_cast<uint32_t>(slot.word.load(std::memory_order_acquire) >> 32) == number;
    if (present) {
        const int64_t due = slot.due_ns.load(std::memory_order_relaxed);
        if (due > now) {
            if (due < next) next = due;
        } else if (e->held_number == number &&
                   line_seq(peer(e)) == slot.lines_at.load(std::memory_order_relaxed)) {
            if (e->held_since_ns + kLineAfterByteNs < next)
                next = e->held_since_ns + kLineAfterByteNs;
        } else {
            return now;
        }
    }
    if (!e->unthrottled && e->last_start_ns > now && e->last_start_ns < next) {
        next = e->last_start_ns;
    }
    return next;
}

bool cable_block(void* self, int64_t max_ns, bool untimed) {
    auto* e = static_cast<CableEnd*>(self);
    // A line state still to be shown: the next read of the lines shows it.
    if (!e->reads_bytes && e->seen_seq != e->latest_at_last_read) return true;
    const int64_t now = pacer_now_ns();
    bool present = false;
    const int64_t next = next_timed(e, now, present);
    if (next == kNever && !untimed) return false;
    int64_t until = now + max_ns;
    bool timed = false;
    if (next != kNever) {
        const int64_t wake_at = next - wake_lateness_ns;
        if (wake_at <= now) return true;  // too soon to sleep: the caller spins
        if (wake_at < until) {
            until = wake_at;
            timed = true;
        }
    }
    SharedEnd& s = own(e);
    const uint32_t wake = s.wake.load(std::memory_order_acquire);
    s.waiting.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // What came before the flag was up is not woken for: look again now.
    const uint32_t seq = line_seq(peer(e));
    bool present_now = false;
    next_timed(e, now, present_now);
    const bool changed = seq != e->looked_seq || present_now != present;
    e->looked_seq = seq;
    if (!changed) {
        const timespec ts{static_cast<time_t>(until / 1000000000),
                          static_cast<long>(until % 1000000000)};
        const long r = futex(s.wake, FUTEX_WAIT_BITSET, wake, &ts);
        const bool timed_out = r != 0 && errno == ETIMEDOUT;
        // A wake-up call that came after the deadline tells of lateness as well as a time-out.
        const int64_t late = pacer_now_ns() - until;
        if (timed && (timed_out || late > 0)) note_lateness(late);
        // Whether the other side's holder still lives is asked at the next read.
        if (timed_out) e->peer_reads = kPeerClockStride;
    }
    s.waiting.store(0, std::memory_order_relaxed);
    return true;
}

// Streaming. The stream is a channel of its own beside the bytes of the handshake: an end's
// bytes go into its stream ring with the time each reaches the other side, one after the other
// at the line's pace, while the other end has entered (its flow control is open) and the ring
// has room (its receive buffer). Both sides sleep on their wake word meanwhile: a reader until
// what it needs is due, a writer until the reader has made room or its last byte has left.

// Whether the other end's holder still lives, asked of the clock at once (a stream call comes
// seldom, so the stride of the line reads would leave a dead peer unseen for long).
bool stream_peer_present(CableEnd* e) {
    e->peer_reads = kPeerClockStride;
    return peer_present(e);
}

// Sleeps on this end's wake word until `until_ns` or a call of the other end, unless `ready`
// holds once the flag is up: what the other end did before is not woken for.
template <class Ready>
void stream_sleep(CableEnd* e, int64_t until_ns, Ready ready) {
    SharedEnd& s = own(e);
    const uint32_t wake = s.wake.load(std::memory_order_acquire);
    s.waiting.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!ready()) {
        const timespec ts{static_cast<time_t>(until_ns / 1000000000),
                          static_cast<long>(until_ns % 1000000000)};
        futex(s.wake, FUTEX_WAIT_BITSET, wake, &ts);
    }
    s.waiting.store(0, std::memory_order_relaxed);
}

int64_t min_ns(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// Drops the stream bytes on their way to this end: they belong to a stream it has left.
void drop_incoming(CableEnd* e) {
    own(e).stream_taken.store(peer(e).stream_written.load(std::memory_order_acquire),
                              std::memory_order_release);
}

bool cable_stream_enter(void* self) {
    auto* e = static_cast<CableEnd*>(self);
    if (!stream_peer_present(e)) return false;
    drop_incoming(e);
    own(e).stream_open.store(1, std::memory_order_release);
    wake_peer(e);  // a writer that waits for this end's flow control
    return true;
}

// The stream bytes of this end the other side may take now: how many more fit into the ring, 0
// while the other end has not entered.
uint32_t stream_room(CableEnd* e) {
    SharedEnd& other = peer(e);
    if (other.stream_open.load(std::memory_order_acquire) == 0) return 0;
    const uint32_t taken = other.stream_taken.load(std::memory_order_acquire);
    // A leave that dropped bytes the other side had taken already leaves this end behind.
    if (static_cast<int32_t>(taken - e->stream_sent) > 0) e->stream_sent = taken;
    return kStreamRingSize - (e->stream_sent - taken);
}

size_t cable_stream_write(void* self, const uint8_t* data, size_t n, int64_t deadline_ns,
                          StreamEnd* end) {
    auto* e = static_cast<CableEnd*>(self);
    if (e->stopped) {  // gone silent: the bytes go nowhere
        *end = StreamEnd::Done;
        return n;
    }
    SharedEnd& s = own(e);
    size_t done = 0;
    for (;;) {
        const int64_t now = pacer_now_ns();
        if (done == n && (e->unthrottled || e->last_end_ns <= now)) {
            *end = StreamEnd::Done;
            return done;
        }
        if (!stream_peer_present(e)) {
            *end = StreamEnd::Lost;
            return done;
        }
        const uint32_t room = done < n ? stream_room(e) : 0;
        if (room > 0) {
            const size_t k = min_ns(static_cast<int64_t>(room), static_cast<int64_t>(n - done));
            for (size_t i = 0; i < k; ++i) {
                int64_t due = 0;
                if (!e->unthrottled) {
                    e->last_start_ns = now > e->last_end_ns ? now : e->last_end_ns;
                    e->last_end_ns = e->last_start_ns + frame_ns(e->divisor);
                    due = e->last_end_ns;
                }
                StreamByte& slot = s.stream_ring[(e->stream_sent + i) % kStreamRingSize];
                slot.due_ns.store(due, std::memory_order_relaxed);
                slot.word.store((static_cast<uint32_t>(e->divisor) << 8) | data[done + i],
                                std::memory_order_relaxed);
            }
            e->stream_sent += static_cast<uint32_t>(k);
            s.stream_written.store(e->stream_sent, std::memory_order_release);
            wake_peer(e);
            done += k;
            continue;
        }
        if (now >= deadline_ns) {
            *end = StreamEnd::Deadline;
            return done;
        }
        // Until the reader makes room or opens its flow control, or the last byte has left;
        // whether the reader still lives is asked now and then.
        int64_t until = min_ns(deadline_ns, now + kPeerCheckUs * 1000);
        if (done == n) until = min_ns(until, e->last_end_ns);
        stream_sleep(e, until, [&] { return done < n && stream_room(e) > 0; });
    }
}

size_t cable_stream_read(void* self, uint8_t* data, size_t want, int64_t deadline_ns,
                         StreamEnd* end) {
    auto* e = static_cast<CableEnd*>(self);
    SharedEnd& s = own(e);
    SharedEnd& other = peer(e);
    size_t got = 0;
    for (;;) {
        const int64_t now = pacer_now_ns();
        uint32_t taken = s.stream_taken.load(std::memory_order_relaxed);
        const uint32_t written = other.stream_written.load(std::memory_order_acquire);
        const uint32_t before = taken;
        for (; got < want; ++got, ++taken) {
            if (static_cast<int32_t>(written - taken) <= 0) break;
            const StreamByte& slot = other.stream_ring[taken % kStreamRingSize];
            if (slot.due_ns.load(std::memory_order_relaxed) > now) break;
            const uint32_t word = slot.word.load(std::memory_order_relaxed);
            auto byte = static_cast<uint8_t>(word & 0xFF);
            const auto tx_divisor = static_cast<uint16_t>(word >> 8);
            if (tx_divisor != e->divisor) byte = garble_byte(byte, tx_divisor, e->divisor);
            if (e->bit_error_rate > 0 &&
                std::uniform_real_distribution<double>(0.0, 1.0)(e->random) < e->bit_error_rate) {
                byte ^=
                    static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(e->random));
            }
            data[got] = byte;
        }
        if (taken != before) {
            s.stream_taken.store(taken, std::memory_order_release);
            wake_peer(e);  // a writer waiting for room
        }
        if (got == want) {
            *end = StreamEnd::Done;
            return got;
        }
        if (!stream_peer_present(e)) {
            *end = StreamEnd::Lost;
            return got;
        }
        if (now >= deadline_ns) {
            *end = StreamEnd::Deadline;
            return got;
        }
        // Until the byte that completes the read, or half a ring, is due; until the writer puts
        // it in when it is not there yet.
        int64_t until = min_ns(deadline_ns, now + kPeerCheckUs * 1000);
        const auto need =
            static_cast<uint32_t>(min_ns(static_cast<int64_t>(want - got), kStreamWakeBytes));
        const bool there = static_cast<int32_t>(written - taken) >= static_cast<int32_t>(need);
        if (there) {
            const StreamByte& slot = other.stream_ring[(taken + need - 1) % kStreamRingSize];
            until = min_ns(until, slot.due_ns.load(std::memory_order_relaxed));
        }
        stream_sleep(e, until, [&] {
            return !there && other.stream_written.load(std::memory_order_acquire) != written;
        });
    }
}

void cable_stream_leave(void* self) {
    auto* e = static_cast<CableEnd*>(self);
    SharedEnd& s = own(e);
    s.stream_open.store(0, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    drop_incoming(e);
    // What this end wrote and has not left it yet is dropped; a byte due within the margin may
    // be taken already, and stays.
    const int64_t keep_until = pacer_now_ns() + kStreamDropMarginNs;
    const uint32_t taken = peer(e).stream_taken.load(std::memory_order_acquire);
    uint32_t sent = e->stream_sent;
    while (static_cast<int32_t>(sent - taken) > 0) {
        const int64_t due =
            s.stream_ring[(sent - 1) % kStreamRingSize].due_ns.load(std::memory_order_relaxed);
        if (due <= keep_until) break;
        --sent;
    }
    if (sent != e->stream_sent) {
        e->stream_sent = sent;
        s.stream_written.store(sent, std::memory_order_release);
        // The transmitter is idle from the last byte kept on.
        e->last_end_ns = keep_until;
        e->last_start_ns = keep_until - frame_ns(e->divisor);
    }
    wake_peer(e);
}

// The number of the last byte put into an end's ring (0 when none ever was).
uint32_t highest_number(const SharedEnd& end) {
    uint32_t highest = 0;
    bool any = false;
    for (const SharedByte& slot : end.ring) {
        const auto number = static_cast<uint32_t>(slot.word.load(std::memory_order_acquire) >> 32);
        if (number == 0) continue;
        if (!any || static_cast<int32_t>(number - highest) > 0) highest = number;
        any = true;
    }
    return highest;
}

bool end_free(const SharedEnd& end) {
    const Holder owner = end.owner.load();
    return owner == 0 || !holder_alive(owner);
}

void cable_close(void* self) {
    auto* e = static_cast<CableEnd*>(self);
    SharedEnd& s = own(e);
    s.stream_open.store(0, std::memory_order_release);
    publish_lines(e, kLineD4);
    // The last holder removes the file, under the lock every opener takes, so no process can be
    // left holding a cable file that the other side no longer finds.
    flock(e->fd.get(), LOCK_EX);
    Holder me = e->holder;
    s.owner.compare_exchange_strong(me, 0);
    if (end_free(e->shared->end[0]) && end_free(e->shared->end[1])) unlink(e->path);
    munmap(e->shared, sizeof(SharedCable));
    delete e;  // its file closed, and the lock with it
}

const LineOps kCableOps = {.inputs = cable_inputs,
                           .set_outputs = cable_set_outputs,
                           .set_divisor = cable_set_divisor,
                           .transmit_ready = cable_transmit_ready,
                           .transmit = cable_transmit,
                           .receive = cable_receive,
                           .close = cable_close,
                           .block = cable_block,
                           .stream_enter = cable_stream_enter,
                           .stream_write = cable_stream_write,
                           .stream_read = cable_stream_read,
                           .stream_leave = cable_stream_leave};

bool valid_name(const char* name) {
    const size_t n = std::strlen(name);
    if (n == 0 || n > 64) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok || (i == 0 && c == '.')) return false;
    }
    return true;
}

// Takes a free end (or one whose process has died) with a compare-and-swap on its owner.
int take_end(SharedCable* c, Holder me) {
    for (int i = 0; i < 2; ++i) {
        Holder owner = c->end[i].owner.load();
        if (owner != 0 && holder_alive(owner)) continue;
        if (c->end[i].owner.compare_exchange_strong(owner, me)) return i;
    }
    return -1;
}

// $XDG_RUNTIME_DIR when it is set, else null.
const char* runtime_directory() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

// Opens the directory of the cable files and checks that only this user can enter it: ours, not a
// symbolic link, no access for group or others. `$XDG_RUNTIME_DIR` is such a directory already;
// td-UID under $TMPDIR or /tmp is made so. Returns the directory's descriptor, or -1 with the
// reason in message.
UniqueFd open_cable_directory(char* message, size_t size) {
    const std::string dir = cable_directory();
    if (runtime_directory() == nullptr && mkdir(dir.c_str(), 0700) == 0) {
        chmod(dir.c_str(), 0700);  // whatever the umask
    }
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        struct stat st {};
        const bool link = lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        std::snprintf(message, size, "cannot use the cable directory %s: %s", dir.c_str(),
                      link ? "it is a symbolic link" : std::strerror(error));
        return fd;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        std::snprintf(message, size,
                      "the cable directory %s is not private (owner %u, mode %03o; it must be "
                      "yours, mode 700)",
                      dir.c_str(), static_cast<unsigned>(st.st_uid),
                      static_cast<unsigned>(st.st_mode & 07777));
        return UniqueFd();
    }
    return fd;
}

// A cable file of another layout: its ends' holders cannot be read, so it is left alone; one that
// a td of that version left behind stays until it is removed.
void other_version(char* message, size_t size, const char* path) {
    std::snprintf(message, size,
                  "%s is a cable of another td version (remove it once no td of that version "
                  "uses it)",
                  path);
}

// Whether the cable file held open (and locked) is one this end may map: a regular file of ours,
// either new (empty) or a td cable of this version. Looked at before anything changes its size,
// so a file that is not a cable is left as it was. A new file is given its size.
bool usable_cable_file(int fd, const char* path, char* message, size_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        std::snprintf(message, size, "%s is not a cable file of yours", path);
        return false;
    }
    if (st.st_size == 0) {
        fchmod(fd, 0600);
        if (ftruncate(fd, sizeof(SharedCable)) == 0) return true;
        std::snprintf(message, size, "cannot use %s: %s", path, std::strerror(errno));
        return false;
    }
    uint32_t head[2] = {};
    const bool header = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    const bool full = st.st_size >= static_cast<off_t>(sizeof(SharedCable));
    // All zeros at full size: a file whose maker died before it wrote the magic.
    if (header && full && (head[0] == kMagic || (head[0] == 0 && head[1] == 0))) return true;
    if (header && head[0] == kMagic) {
        other_version(message, size, path);
    } else {
        std::snprintf(message, size, "%s is not a td cable", path);
    }
    return false;
}

}  // namespace

std::string cable_directory() {
    if (const char* runtime = runtime_directory()) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    return base + "/td-" + std::to_string(geteuid());
}

uint8_t garble_byte(uint8_t byte, uint16_t tx_divisor, uint16_t rx_divisor) {
    if (tx_divisor == rx_divisor || tx_divisor == 0 || rx_divisor == 0) return byte;
    // The sender's frame: start bit 0, data bits 0-7, stop bit 1, then the idle line (1).
    // t2 counts half steps of the divisor clock.
    auto level = [&](uint32_t t2) -> int {
        const uint32_t bit = t2 / (2u * tx_divisor);
        if (bit == 0) return 0;
        if (bit <= 8) return (byte >> (bit - 1)) & 1;
        return 1;
    };
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        // The middle of the receiver's data bit i, in units of half a divisor step.
        const uint32_t t2 = static_cast<uint32_t>((2 * (i + 1) + 1) * rx_divisor);
        out |= static_cast<uint8_t>(level(t2) << i);
    }
    return out;
}

void cable_path(const char* name, char* path, int size) {
    std::snprintf(path, static_cast<size_t>(size), "%s/td-cable-%s", cable_directory().c_str(),
                  name);
}

bool is_cable(const Line& line) {
    return line.ops == &kCableOps;
}

bool cable_peer_gone(const Line& line) {
    if (!is_cable(line)) return false;
    auto* e = static_cast<CableEnd*>(line.self);
    const bool present = peer_present(e);
    return e->peer_seen && !present;
}

void cable_stop(const Line& line) {
    if (is_cable(line)) static_cast<CableEnd*>(line.self)->stopped = true;
}

void cable_set_bit_error_rate(const Line& line, double rate) {
    if (is_cable(line)) static_cast<CableEnd*>(line.self)->bit_error_rate = rate;
}

uint32_t cable_stream_sent(const Line& line) {
    return is_cable(line) ? static_cast<CableEnd*>(line.self)->stream_sent : 0;
}

int64_t cable_stream_due_ns(const Line& line, uint32_t number) {
    if (!is_cable(line)) return -1;
    auto* e = static_cast<CableEnd*>(line.self);
    if (static_cast<int32_t>(e->stream_sent - number) <= 0 ||
        e->stream_sent - number > kStreamRingSize) {
        return -1;
    }
    return own(e).stream_ring[number % kStreamRingSize].due_ns.load(std::memory_order_relaxed);
}

int64_t cable_frame_ns(uint16_t divisor) {
    return frame_ns(divisor == 0 ? 1 : divisor);
}

int cable_open(const char* name, Line* out, const char** reason) {
    static char message[640];
    *reason = message;
    if (!valid_name(name)) {
        std::snprintf(message, sizeof message, "cable name \"%s\" is not usable", name);
        return 0;
    }
    char path[512];
    cable_path(name, path, sizeof path);
    UniqueFd dir = open_cable_directory(message, sizeof message);
    if (!dir) return 0;
    const std::string file = std::string("td-cable-") + name;
    UniqueFd fd;
    // Open and lock the file that stands at the path: a file its last holder removed between our
    // open and our lock is let go, and the path opened again.
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        fd.reset(openat(dir.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            std::snprintf(message, sizeof message, "cannot open %s: %s", path,
                          std::strerror(errno));
            return 0;
        }
        flock(fd.get(), LOCK_EX);
        struct stat held {};
        struct stat named {};
        if (fstat(fd.get(), &held) != 0 ||
            fstatat(dir.get(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            fd.reset();
        }
    }
    dir.reset();
    if (!fd) {
        std::snprintf(message, sizeof message, "cannot hold %s", path);
        return 0;
    }
    if (!usable_cable_file(fd.get(), path, message, sizeof message)) return 0;
    void* map = mmap(nullptr, sizeof(SharedCable), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) {
        std::snprintf(message, sizeof message, "cannot map %s: %s", path, std::strerror(errno));
        return 0;
    }
    auto* c = static_cast<SharedCable*>(map);
    uint32_t magic = 0;
    if (!c->magic.compare_exchange_strong(magic, kMagic) && magic != kMagic) {
        std::snprintf(message, sizeof message, "%s is not a td cable", path);
        munmap(map, sizeof(SharedCable));
        return 0;
    }
    if (magic == 0) {
        // A new cable: both ends show the lines of a taken end at rest (D4 high), so a side that
        // looks at an end in the moment between its taking and its first line change never sees
        // every line low: D4 low is a strobe, and a Quadram receive took it and the rest state
        // after it for half a byte.
        for (SharedEnd& end : c->end)
            end.line_now.store(kLineD4, std::memory_order_release);
    }
    uint32_t version = 0;
    if (!c->version.compare_exchange_strong(version, kVersion) && version != kVersion) {
        other_version(message, sizeof message, path);
        munmap(map, sizeof(SharedCable));
        return 0;
    }
    const Holder me = this_holder();
    const int index = take_end(c, me);
    if (index < 0) {
        std::snprintf(message, sizeof message, "cable %s is busy (both ends taken)", name);
        munmap(map, sizeof(SharedCable));
        return 0;
    }
    auto* e = new CableEnd{};
    e->fd = std::move(fd);
    std::snprintf(e->path, sizeof e->path, "%s", path);
    e->shared = c;
    e->index = index;
    e->holder = me;
    e->divisor = 12;
    e->unthrottled = cable_options.unthrottled;
    e->bit_error_rate = cable_options.bit_error_rate;
    e->random.seed(cable_options.error_seed != 0 ? cable_options.error_seed
                                                 : 0x7D0u + static_cast<uint32_t>(index));
    e->line_random.seed(cable_options.error_seed != 0 ? ~cable_options.error_seed
                                                      : 0x5E1u + static_cast<uint32_t>(index));
    // Carry on from what the end's previous holder left behind in both directions: its line
    // changes are counted on, and the bytes either end had sent that the other had not taken
    // yet are dropped. A new end idles with its serial lines down and D4 high (no strobe
    // under way).
    SharedEnd& s = own(e);
    SharedEnd& p = peer(e);
    e->line_seq = line_seq(s);
    publish_lines(e, kLineD4);
    e->sent = highest_number(s);
    e->peer_taken = e->sent;
    p.taken.store(e->sent, std::memory_order_release);
    s.taken.store(highest_number(p), std::memory_order_release);
    e->seen_seq = line_seq(p);
    e->latest_at_last_read = e->seen_seq;
    e->looked_seq = e->seen_seq;
    // The stream likewise: this end takes no stream bytes until it enters, and neither end's
    // stream bytes from before are taken.
    s.stream_open.store(0, std::memory_order_release);
    e->stream_sent = s.stream_written.load(std::memory_order_acquire);
    p.stream_taken.store(e->stream_sent, std::memory_order_release);
    s.stream_taken.store(p.stream_written.load(std::memory_order_acquire),
                         std::memory_order_release);
    // Timed waits come back as late as the timer slack allows (50 us by default): a byte at
    // 115,200 baud takes 87 us.
    prctl(PR_SET_TIMERSLACK, 1UL);
    out->ops = &kCableOps;
    out->self = e;
    *reason = "";
    flock(e->fd.get(), LOCK_UN);
    return 1;
}

}  // namespace td
