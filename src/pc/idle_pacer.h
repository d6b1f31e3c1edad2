// Keeps a busy wait on a port cheap: the drivers spin on port_in, so the port models count reads
// that see no change and, as a wait drags on, yield the processor and then sleep a little (up to
// about 1 ms per read). Every few milliseconds the host is given a tick so that the screen is shown
// and keys are taken while the program waits for the other machine.
#pragma once

#include <cstdint>

namespace td {

struct IdlePacer {
    uint32_t last_value;
    int64_t unchanged_since_us;  // 0: the last read saw a change
    int64_t last_tick_ms;
};

// Called by a model after each read of a status register with the value read. The model clears
// unchanged_since_us on any other access, so a status read between other work never waits.
void pace_read(IdlePacer& pacer, uint32_t value);

// Microseconds of a monotonic clock.
int64_t pacer_now_us();

}  // namespace td
