// The waits of the link drivers: a status register read again and again until a bit has a value.
#pragma once

#include <cstdint>

namespace td {

// Results of a wait, of the block operations and of the unkeyed parts of the byte operations.
enum LinkResult : int {
    kLinkDone = 1,
    kLinkStalled = 0,   // the other side changed no line for the stall time, or the port is gone
    kLinkAborted = -1,  // Esc or F2
};

// Set when a wait gave up on a silent other side or a gone port; cleared by open_link (and
// reset_ports).
extern bool link_failed;

// How long an operator's Esc or F2 waits for the other side before it ends the transfer all the
// same: an Esc typed while keys are held waits this long for a silent line, and the answer a
// transfer still expects after an Esc must begin within this time.
inline constexpr int64_t kAbortGraceMs = 500;

// Keys are held back while an exchange's bytes are on the line (transfer/hold_keys.h). An Esc or
// F2 typed meanwhile is noted in abort_typed instead of going to the keyboard: a wait acts on it
// once the other side has changed no line for kAbortGraceMs (a living other side finishes the
// exchange first); after the hold, the next abort poll takes it, and watch_link forgets it at the
// end of the transfer. It never reaches a menu.
extern bool keys_held;
extern bool abort_typed;

// A transfer begins or ends (and open_link): a connection lost from now on ends the waits, and an
// Esc noted in an earlier exchange is forgotten.
void watch_link();

// Whether the port that the I/O address `port` belongs to can no longer carry the link: no port
// is installed there, or its connection went away since watch_link. Every wait ends at once then
// (kLinkStalled, link_failed set).
bool link_gone(uint16_t port);

// While one lives, the waits give up on a silent other side after `ms` (when that is shorter than
// the link's stall time): what a transfer still says after the operator ended it (a Cancel, the
// drain) is not worth the full stall time. `after_stop`: the limit is that of the operator's stop.
class StallLimit {
  public:
    explicit StallLimit(int ms, bool after_stop = false);
    ~StallLimit();
    StallLimit(const StallLimit&) = delete;
    StallLimit& operator=(const StallLimit&) = delete;

  private:
    int saved_;
    bool saved_stop_;
};
inline constexpr bool kAfterStop = true;

// The time without a line change after which the waits give up now (the StallLimit's, where it
// is shorter than the link's), and whether the operator's stop set it.
int stall_time_in_force_ms();
bool stall_after_stop();

// A transfer without an operator (a batch transfer) has nobody to end the waits that have no
// limit of their own (a byte's first wait, the keyed waits): Stall ends them as a stalled line,
// after the stall time without a line change; Deadline ends them at `deadline_ms` (host_millis; 0:
// never), while the other side is being called; Heard is Deadline until the other side has sent
// a code (link_heard), then Stall: a receiver whose call was the other side's start-up, not a
// sender's, waits for the sender as long as for the call. Either gives kLinkStalled with
// link_failed set.
enum class OpenWaits { Unlimited, Stall, Deadline, Heard };
void limit_open_waits(OpenWaits how, int64_t deadline_ms = 0);
// A code other than the call's has come from the other side; whether one has since
// limit_open_waits.
void link_heard();
bool link_was_heard();
// A Wake (0) has come whole: the other side called. It leaves the waits as they are (a starting
// peer can make one), but a link lost after it is lost, not a call never made.
void link_called();
bool link_was_called();
// Whether such waits give up on a silent line now (Stall).
bool open_waits_stall();
// Whether such a wait, its line last changed at `last_change_ms`, is over at `now_ms`.
bool open_wait_over(int64_t now_ms, int64_t last_change_ms);

// An abortable wait: abort_key_pressed, then the port until (value & mask) == want, with the
// keyboard polled again every 2 ms (on the clock, not on every read). No time limit. Returns
// kLinkDone, kLinkAborted, or kLinkStalled when the port is gone.
int wait_keyed(uint16_t port, uint8_t mask, uint8_t want);

// A wait inside a byte's handshake, with no key poll of its own: the port until (value & mask) ==
// want. An Esc or F2 typed meanwhile is noted in abort_typed (the next keyed wait takes it), and
// ends the wait only once the port has not changed for kAbortGraceMs; it gives up when the port's
// value has not changed for the stall time. Returns kLinkDone, kLinkStalled or kLinkAborted.
int wait_unkeyed(uint16_t port, uint8_t mask, uint8_t want);

// The same without the stall limit, for a byte's first wait (the other side may take its time
// to begin): Esc and F2 (and a gone port) are its only way out.
int wait_unkeyed_unlimited(uint16_t port, uint8_t mask, uint8_t want);

}  // namespace td
