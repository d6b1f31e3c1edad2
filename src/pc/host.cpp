#include "pc/host.h"

#include <time.h>

namespace td {

namespace {
const HostInput* current_input = nullptr;
}

void set_host_input(const HostInput* input) { current_input = input; }
const HostInput* host_input() { return current_input; }

void host_tick() {
    if (current_input != nullptr && current_input->tick != nullptr) current_input->tick();
}

void host_beep() {
    if (current_input != nullptr && current_input->beep != nullptr) current_input->beep();
}

int64_t host_millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void host_sleep_us(int64_t microseconds) {
    timespec ts{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>((microseconds % 1000000) * 1000)};
    nanosleep(&ts, nullptr);
}

}  // namespace td
