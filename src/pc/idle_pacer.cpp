#include "pc/idle_pacer.h"

#include <sched.h>
#include <time.h>

#include "pc/host.h"

namespace td {

namespace {
// Spin this long without a change before yielding, and yield this long before sleeping.
constexpr int64_t kSpinUs = 200;
constexpr int64_t kYieldUs = 2000;
constexpr int64_t kMaxSleepUs = 1000;
constexpr int64_t kTickMs = 5;
}  // namespace

int64_t pacer_now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void pace_read(IdlePacer& pacer, uint32_t value) {
    const int64_t now = pacer_now_us();
    if (now / 1000 - pacer.last_tick_ms >= kTickMs) {
        pacer.last_tick_ms = now / 1000;
        host_tick();
    }
    if (value != pacer.last_value || pacer.unchanged_since_us == 0) {
        pacer.last_value = value;
        pacer.unchanged_since_us = now;
        return;
    }
    const int64_t idle = now - pacer.unchanged_since_us;
    if (idle < kSpinUs) return;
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
