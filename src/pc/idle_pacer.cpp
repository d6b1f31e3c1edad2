#include "pc/idle_pacer.h"

#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include "pc/host.h"

namespace td {

namespace {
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

// A sleep towards a quiet time is at most this long, so keys are looked at often enough.
constexpr int64_t kMaxQuietSleepNs = 5000000;
// Quiet times shorter than this are spun through (every rate from 9,600 baud up): a sleep here can
// come back late by most of a millisecond when the machine idles deeply, which would cost those
// rates a share of their speed.
constexpr int64_t kMinQuietNs = 4000000;
// The shortest sleep worth its cost (where a sleep costs tens of microseconds, as in a virtual
// machine, a shorter one would cost more than the spin it saves).
constexpr int64_t kMinQuietSleepNs = 50000;

int64_t quiet_until_ns = 0;
int64_t quiet_margin_now_ns = 0;  // how early the sleep towards it ends
// How late this machine's sleeps end: a high share of them end no later than this (it follows a
// later sleep at once and an earlier one slowly). And whether the timer slack has been made small.
int64_t lateness_fp = int64_t{50000} << 10;  // ns, times 1024
bool precise = false;

// How long before a quiet time ends a sleep towards it must end.
int64_t quiet_margin_ns() {
    const int64_t lateness = lateness_fp >> 10;
    return lateness + lateness / 4 + 5000;
}

// Sleeps until shortly before the quiet time when it is far enough ahead.
void sleep_towards_quiet(int64_t now_ns) {
    const int64_t target = quiet_until_ns - quiet_margin_now_ns;
    if (target - now_ns < kMinQuietSleepNs / 2) return;
    if (!precise) {
        precise = true;
        prctl(PR_SET_TIMERSLACK, 1UL);  // the default 50 us would be most of a byte's time
    }
    const int64_t until = target - now_ns > kMaxQuietSleepNs ? now_ns + kMaxQuietSleepNs : target;
    const timespec ts{static_cast<time_t>(until / 1000000000),
                      static_cast<long>(until % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    int64_t late = pacer_now_ns() - until;
    if (late < 0) late = 0;
    // Where this machine idles deeply, sleeps come back late by most of a millisecond for a
    // while: that is the lateness then, and the waits spin until it passes.
    if (late > kMaxQuietSleepNs) late = kMaxQuietSleepNs;
    const int64_t late_fp = late << 10;
    lateness_fp +=
        late_fp > lateness_fp ? (late_fp - lateness_fp) / 2 : -(lateness_fp - late_fp) / 64;
}
}  // namespace

int64_t pacer_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t pacer_now_us() {
    return pacer_now_ns() / 1000;
}

void pacer_quiet_until(int64_t ns, int64_t now_ns) {
    // A sleep is taken only where it is long against the margin: a late one costs the line's
    // rate, and this keeps the few that come later than the margin to a small share of the time.
    // The sleep ends a quarter of the time early at least, as a sleep that comes back later than
    // the lateness seen so far still finds the moment ahead.
    const int64_t margin = quiet_margin_ns();
    const int64_t span = ns - now_ns;
    const int64_t early = margin > span / 4 ? margin : span / 4;
    const int64_t sleep = span - early;
    if (span >= kMinQuietNs && sleep >= kMinQuietSleepNs && sleep >= 3 * margin) {
        quiet_until_ns = ns;
        quiet_margin_now_ns = early;
    } else {
        // Too near to sleep towards: the wait spins as before. The lateness is trusted less as
        // bytes go by (by half in some 3,000), so that a rare late sleep does not keep the waits
        // spinning for good; a sleep now and then finds out again.
        lateness_fp -= lateness_fp >> 12;
    }
}

void pace_read(IdlePacer& pacer, uint32_t value) {
    ++pacer.reads;
    if (value != pacer.last_value) {
        pacer.last_value = value;
        pacer.unchanged_since_us = 0;
        pacer.unchanged_reads = 0;
        pacer.slow = false;
        if (pacer.reads % kClockStride != 0) return;
    } else {
        ++pacer.unchanged_reads;
        // A wait past its spin phase reads the clock each time: its reads are slow anyway; so
        // does one with a quiet time ahead.
        if (!pacer.slow && quiet_until_ns == 0 && pacer.unchanged_reads % kClockStride != 0 &&
            pacer.reads % kClockStride != 0)
            return;
    }
    const int64_t now_ns = pacer_now_ns();
    const int64_t now = now_ns / 1000;
    if (now / 1000 - pacer.last_tick_ms >= kTickMs) {
        pacer.last_tick_ms = now / 1000;
        host_tick();
    }
    if (pacer.unchanged_reads == 0) return;
    if (quiet_until_ns != 0) {
        // A wait through a quiet time is not idle: its spin phase begins when the time is up.
        pacer.unchanged_since_us = now;
        pacer.last_read_us = now;
        pacer.slow = false;
        if (now_ns < quiet_until_ns) {
            sleep_towards_quiet(now_ns);  // or spin the last stretch: the moment is near
            return;
        }
        quiet_until_ns = 0;
        return;
    }
    const int64_t gap = pacer.last_read_us != 0 ? now - pacer.last_read_us : 0;
    pacer.last_read_us = now;
    // Reads this far apart: the caller polls now and then and does not spin.
    if (pacer.unchanged_since_us == 0 || gap > kPollGapUs) {
        pacer.unchanged_since_us = now;
        return;
    }
    const int64_t idle = now - pacer.unchanged_since_us;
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
