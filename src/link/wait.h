// The waits of the link drivers: a status register read again and again until a bit has a value.
#pragma once

#include <cstdint>

namespace td {

// Results of a wait, of the block operations and of the unkeyed parts of the byte operations.
enum LinkResult : int {
    kLinkDone = 1,
    kLinkStalled = 0,   // the other side changed no line for the stall time
    kLinkAborted = -1,  // Esc or F2
};

// Set when a wait gave up on a silent other side; cleared by open_link (and reset_ports).
extern bool link_failed;

// An abortable wait: abort_key_pressed, then the port until (value & mask) == want, with the
// keyboard polled again every 2 ms (on the clock, not on every read). No time limit. Returns
// kLinkDone or kLinkAborted.
int wait_keyed(uint16_t port, uint8_t mask, uint8_t want);

// A wait with no key poll of its own: the port until (value & mask) == want. It looks at Esc and
// F2 every few milliseconds all the same, and gives up when the port's value has not changed
// for the stall time. Returns kLinkDone, kLinkStalled or kLinkAborted.
int wait_unkeyed(uint16_t port, uint8_t mask, uint8_t want);

// The same without the stall limit, for a byte's first wait (the other side may take its time
// to begin): Esc and F2 are its only way out.
int wait_unkeyed_unlimited(uint16_t port, uint8_t mask, uint8_t want);

}  // namespace td
