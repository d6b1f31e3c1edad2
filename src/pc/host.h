// What the PC model needs from the host it runs on: the terminal (or the headless key and screen
// files) behind the keyboard and the screen, and the clock.
#pragma once

#include <cstdint>

namespace td {

struct HostInput {
    // Types the keys that are available without waiting into the keyboard buffer.
    void (*poll)();
    // The program waits for a key: show the screen, then type at least one key, waiting up to
    // `max_ms` (-1: without limit) for it. May end the program (headless: the key file is used up).
    void (*wait)(int max_ms);
    // The program is busy or waits for the other machine: show the screen now and then.
    void (*tick)();
    // Sounds the bell (console output of character 7).
    void (*beep)();
};

// The current host input; tests run with none, so waits return at once.
void set_host_input(const HostInput* input);
const HostInput* host_input();

// The program is busy waiting on the link: lets the host show the screen and take keys, at most
// every few milliseconds of real work.
void host_tick();

// Sounds the host's bell.
void host_beep();

// Monotonic milliseconds, for timeouts and pacing.
int64_t host_millis();

// Sleeps for the given microseconds (pacing of busy waits).
void host_sleep_us(int64_t microseconds);

}  // namespace td
