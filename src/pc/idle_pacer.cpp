#include "pc/idle_pacer.h"

#include <sched.h>
#include <time.h>

#include "pc/host.h"

namespace td {

namespace {
// On a line that blocks: a wait for something due by the clock blocks once it has spun this
// long; one for the other side's next change spins and yields as on any line and blocks only
// where the pacer would sleep (while both sides run, that answer comes within microseconds, and
// a wake-up on a busy machine can take milliseconds: paid per handshake step, a transfer would
// crawl). A block lasts at most kMaxBlockNs, so the waits above still look at the keys and the
// clock.
constexpr int64_t kTimedSpinUs = 2;
constexpr int64_t kMaxBlockNs = 20000000;
// Spin this long without a change before yielding, and yield this long before sleeping.
constexpr int64_t kSpinUs = 200;
constexpr int64_t kYieldUs = 2000;
constexpr int64_t kMaxSleepUs = 1000;
constexpr int64_t kTickMs = 5;
// While reads come fast the clock is read once per this many of them.
constexpr uint32_t kClockStride = 64;
// Reads of one register further apart than this are a poll now and then, not a wait: they never
// sleep (an idle program's poll of the line would otherwise sleep on every read).
constexpr int64_t kPollGapUs = 4 * kMaxSleepUs;

}  // namespace

int64_t pacer_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t pacer_now_us() {
    return pacer_now_ns() / 1000;
}

void pace_read(IdlePacer& pacer, uint32_t value, const Line& line) {
    ++pacer.reads;
    if (value != pacer.last_value) {
        pacer.last_value = value;
        pacer.unchanged_since_us = 0;
        pacer.unchanged_reads = 0;
        pacer.slow = false;
        if (pacer.reads % kClockStride != 0) return;
    } else {
        ++pacer.unchanged_reads;
        // A wait past its spin phase reads the clock each time: its reads are slow anyway.
        if (!pacer.slow && pacer.unchanged_reads % kClockStride != 0 &&
            pacer.reads % kClockStride != 0)
            return;
    }
    const int64_t now = pacer_now_us();
    if (now / 1000 - pacer.last_tick_ms >= kTickMs) {
        pacer.last_tick_ms = now / 1000;
        host_tick();
    }
    if (pacer.unchanged_reads == 0) return;
    const int64_t gap = pacer.last_read_us != 0 ? now - pacer.last_read_us : 0;
    pacer.last_read_us = now;
    // Reads this far apart: the caller polls now and then and does not spin.
    if (pacer.unchanged_since_us == 0 || gap > kPollGapUs) {
        pacer.unchanged_since_us = now;
        return;
    }
    const int64_t idle = now - pacer.unchanged_since_us;
    if (line.ops->block != nullptr && idle >= kTimedSpinUs) {
        pacer.slow = true;
        const bool waited = line.ops->block(line.self, kMaxBlockNs, idle >= kYieldUs);
        // A read after a block is still the same wait, however long it slept.
        pacer.last_read_us = pacer_now_us();
        if (waited) return;
    }
    if (idle < kSpinUs) return;
    pacer.slow = true;
    if (idle < kYieldUs) {
        sched_yield();
        return;
    }
    // Sleep longer the longer nothing changes: 50 us growing to 1 ms.
    int64_t sleep_us = (idle - kYieldUs) / 8;
    if (sleep_us < 50) sleep_us = 50;
    if (sleep_us > kMaxSleepUs) sleep_us = kMaxSleepUs;
    host_sleep_us(sleep_us);
}

}  // namespace td
