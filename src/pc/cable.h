// The virtual cable: two td processes on one machine joined through a small shared-memory file
// named by the cable's name, in a directory only this user can enter (see cable_directory). The
// first process to open it holds end A, the second end B; a third finds it busy. An end whose
// process has died is free again.
//
// Serial: each side's RTS is the other's CTS (and DTR the other's DSR); a byte written to THR
// reaches the other side's receive buffer 10 bit times later at the writer's divisor, garbled when
// the two sides' divisors differ. Parallel: D0-D4 of each side are the other's ERROR, SELECT,
// PAPER END, ACK and BUSY pins, at once; a line state that came and went between two reads of
// the other side is still seen once, so a short pulse is never lost between two polls. While the
// other end is not taken its CTS reads low and its parallel pins float high.
//
// A serial end streams too (LineOps::stream_*): the sender's bytes go into the cable one after
// the other at the line's pace, byte i due at the other end 10 bit times after byte i - 1, and
// no sooner than 10 bit times after it was written; at most a receive buffer's worth is on its
// way at once, and only while the other end has entered (its flow control). A reader sleeps
// until what it needs is due. Unthrottled, the bytes are there at once; bit errors and the
// garbling of two divisors apply as to the bytes of the handshake.
#pragma once

#include <cstdint>
#include <string>

#include "pc/line.h"

namespace td {

// Opens an end of the cable `name`. Returns 1 and the line, or 0 with a one-line reason.
int cable_open(const char* name, Line* out, const char** reason);

// The directory of the cable files: $XDG_RUNTIME_DIR, else td-UID (the effective uid) under
// $TMPDIR or /tmp, made mode 700. A cable is refused unless the directory is the user's own, not
// a symbolic link, with no access for others, and its file a regular file of the user's.
std::string cable_directory();

// The file behind the cable `name` (tests remove it when they are done).
void cable_path(const char* name, char* path, int size);

// Whether a line is a cable end.
bool is_cable(const Line& line);
// Whether the other end had a holder since this end was opened and has none now (it let its end
// go, or died): a wait that would give up on a silent line gives up at once. A new holder there
// is the other side again.
bool cable_peer_gone(const Line& line);

// Options for ends opened from now on in this process.
struct CableOptions {
    bool unthrottled;       // bytes arrive at once and the holding register is always empty
    double bit_error_rate;  // chance per received byte that one of its bits is flipped (serial),
                            // or, for half of it, that a data line D0-D3 of one of the other
                            // side's line states reads inverted (parallel)
    uint32_t error_seed;    // seed of the error generator (0: a fixed default)
};
extern CableOptions cable_options;

// Faults of one end, for tests: a stopped end no longer changes its lines or sends bytes (the
// other side sees a peer that stops in the middle); released, it is a peer that vanished.
void cable_stop(const Line& line);
// Sets the bit error rate of an end already open.
void cable_set_bit_error_rate(const Line& line, double rate);

// The stream bookkeeping of an end (tests): how many stream bytes it has put into the cable
// since it was opened (numbered from 0 on, counting on from the end's previous holder), and when
// byte `number` of them is due at the other end (0: at once), or -1 when it is not in the cable
// (not written yet, dropped, or overwritten by later ones).
uint32_t cable_stream_sent(const Line& line);
int64_t cable_stream_due_ns(const Line& line, uint32_t number);
// Ten bit times at 115,200 / divisor baud: the time a byte takes on the line.
int64_t cable_frame_ns(uint16_t divisor);

// What a byte looks like to a receiver sampling at `rx_divisor` when it was sent at `tx_divisor`
// (8N1, sampled in the middle of each of the receiver's bit times).
uint8_t garble_byte(uint8_t byte, uint16_t tx_divisor, uint16_t rx_divisor);

// Puts cable_options back to their defaults (tests).
void reset_cable_options();

}  // namespace td
