/*
 * Holds the rule that ends waits without a stall limit of their own: limit_open_waits sets it, and
 * wait_for asks open_wait_over on its clock reads.
 */
#include "link/wait.h"
#include "pc/bios_ports.h"

namespace td {

namespace {

OpenWaits open_waits = OpenWaits::Unlimited;
int64_t open_deadline_ms = 0;
bool heard = false;
bool called = false;

}  // namespace

void limit_open_waits(OpenWaits how, int64_t deadline_ms) {
    open_waits = how;
    open_deadline_ms = deadline_ms;
    heard = false;
    called = false;
}

void link_heard() {
    heard = true;
    // Under Heard the fixed deadline counts only until this call; from then on the wait ends by
    // time since the last line change.
    if (open_waits == OpenWaits::Heard) open_waits = OpenWaits::Stall;
}

bool link_was_heard() {
    return heard;
}

void link_called() {
    called = true;
}

bool link_was_called() {
    return called;
}

bool open_waits_stall() {
    return open_waits == OpenWaits::Stall;
}

bool open_wait_over(int64_t now_ms, int64_t last_change_ms) {
    switch (open_waits) {
        case OpenWaits::Unlimited:
            return false;
        case OpenWaits::Stall:
            return now_ms - last_change_ms >= link_stall_timeout_ms();
        case OpenWaits::Deadline:
        case OpenWaits::Heard:
            // A deadline of 0 or below never ends the wait; 5000 ends it once now_ms reaches 5000.
            return open_deadline_ms > 0 && now_ms >= open_deadline_ms;
    }
    return false;
}

}  // namespace td
