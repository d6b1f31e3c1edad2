// Keeps a busy wait on a port cheap: the drivers spin on port_in, so the port models count reads
// that see no change. On a line that can block (LineOps::block) a wait spins a few microseconds,
// then blocks until the other side changes something or a byte is due; on any other line it
// yields the processor as the wait drags on and then sleeps a little (up to about 1 ms per read).
// Every few milliseconds the host is given a tick so that the screen is shown and keys are taken
// while the program waits for the other machine. The clock is read only every few dozen reads
// while the reads come fast, so a spin costs little more than the read itself.
#pragma once

#include <cstdint>

#include "pc/line.h"

namespace td {

struct IdlePacer {
    uint32_t last_value;
    int64_t unchanged_since_us;  // 0: the last read saw a change (or the clock has not been read
                                 // since)
    uint32_t unchanged_reads;    // reads without a change since then
    uint32_t reads;              // all reads, for the tick
    bool slow;                   // the wait has passed its spin phase: the clock on every read
    int64_t last_tick_ms;
    int64_t last_read_us;  // when a slow read was last paced: reads far apart are no wait
};

// Called by a model after each read of a status register of `line` with the value read. The
// model calls pace_other_access on any other access, so a status read between other work never
// waits.
void pace_read(IdlePacer& pacer, uint32_t value, const Line& line);

inline void pace_other_access(IdlePacer& pacer) {
    pacer.unchanged_since_us = 0;
    pacer.unchanged_reads = 0;
    pacer.slow = false;
}

// Microseconds and nanoseconds of a monotonic clock.
int64_t pacer_now_us();
int64_t pacer_now_ns();

}  // namespace td
