#include "pc/keyboard.h"

#include <deque>

#include "pc/host.h"

namespace td {

namespace {

std::deque<uint8_t> type_ahead;

void poll_host() {
    if (const HostInput* in = host_input(); in != nullptr && in->poll != nullptr) in->poll();
}

}  // namespace

bool kbd_key_waiting() {
    poll_host();
    return !type_ahead.empty();
}

int kbd_read_byte() {
    poll_host();
    while (type_ahead.empty()) {
        const HostInput* in = host_input();
        if (in == nullptr || in->wait == nullptr) return 27;  // no keyboard at all: Esc
        in->wait(-1);
    }
    const uint8_t b = type_ahead.front();
    type_ahead.pop_front();
    return b;
}

int kbd_read_byte_nowait() {
    poll_host();
    if (type_ahead.empty()) return -1;
    const uint8_t b = type_ahead.front();
    type_ahead.pop_front();
    return b;
}

void kbd_flush() {
    // A key file is never typed ahead of the program: whatever of it is in the buffer was released
    // by a hold for the program to act on, so a flush keeps it.
    if (host_headless()) return;
    poll_host();
    type_ahead.clear();
}

void kbd_idle(int max_ms) {
    poll_host();
    if (!type_ahead.empty()) return;
    if (const HostInput* in = host_input(); in != nullptr && in->wait != nullptr) in->wait(max_ms);
}

void kbd_type(uint8_t byte) {
    type_ahead.push_back(byte);
}

void kbd_type_extended(uint8_t scan_code) {
    type_ahead.push_back(0);
    type_ahead.push_back(scan_code);
}

int kbd_buffered() {
    return static_cast<int>(type_ahead.size());
}

void kbd_reset() {
    type_ahead.clear();
}

}  // namespace td
