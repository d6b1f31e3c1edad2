#include "link/wait.h"

#include "link/ports.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "pc/io_bus.h"

namespace td {

bool link_failed = false;

namespace {
constexpr int64_t kKeyPollMs = 2;
}  // namespace

int wait_keyed(uint16_t port, uint8_t mask, uint8_t want) {
    for (;;) {
        if (abort_key_pressed()) return kLinkAborted;
        if ((port_in(port) & mask) == want) return kLinkDone;
    }
}

namespace {

int wait_quietly(uint16_t port, uint8_t mask, uint8_t want, bool limited) {
    uint8_t v = port_in(port);
    if ((v & mask) == want) return kLinkDone;
    const int64_t start = host_millis();
    int64_t last_change = start;
    int64_t last_key_poll = start;
    uint8_t last = v;
    for (;;) {
        v = port_in(port);
        if ((v & mask) == want) return kLinkDone;
        const int64_t now = host_millis();
        if (v != last) {
            last = v;
            last_change = now;
        }
        if (now - last_key_poll >= kKeyPollMs) {
            last_key_poll = now;
            if (abort_key_pressed()) return kLinkAborted;
        }
        if (limited && now - last_change >= link_stall_timeout_ms()) {
            link_failed = true;
            return kLinkStalled;
        }
    }
}

}  // namespace
}  // namespace td

namespace td {

int wait_unkeyed(uint16_t port, uint8_t mask, uint8_t want) {
    return wait_quietly(port, mask, want, true);
}

int wait_unkeyed_unlimited(uint16_t port, uint8_t mask, uint8_t want) {
    return wait_quietly(port, mask, want, false);
}

}  // namespace td
