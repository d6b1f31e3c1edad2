// A null-modem over TCP, in the byte format of DOSBox's serial "nullmodem" when it is not
// transparent, so that a DOSBox on the other end can be the other PC:
// - a data byte FFh travels as FF FF; every other data byte as itself;
// - FF and a status byte report a line change: bit 0 RTS, bit 1 DTR (bit 2, break, is never
//   set: DOSBox would put a 0 byte into its receive register). It is sent when RTS or DTR change
//   and once as soon as the connection is made; until the other side's first status arrives its
//   CTS reads low. An escape and its partner go out in one write.
// - Order on the wire, as on a real cable: a byte written to THR goes out only after its 10 bit
//   times at the divisor, while a line change goes at once; so the RTS drop written right after
//   a byte reaches the other side before the byte.
// - Incoming items are taken one per register read, so every wait sees every line change, even
//   a short pulse that arrived in one packet. When the other side closes, what it sent before is
//   all taken first; then its lines read low, and data bytes already taken into the receive
//   buffer stay there to be read.
// - Streaming (the stream calls of line.h, only between two tds that agreed on it): an end that
//   has entered sets bit 3 in every status byte it sends, from the one its stream_enter sends
//   (RTS and DTR as they stand) to the one its stream_leave sends without it; the data bytes an
//   end sends in between are stream bytes, FFh still as FF FF, with no line change among them.
//   The connection keeps their order, so whatever the other side reads after a status byte with
//   bit 3 and before the next one without it is of the stream, and everything else of the
//   handshake: a stream byte never reaches `receive`, a code of the handshake never
//   `stream_read`, and the bytes of a block still in the sockets when a side leaves are dropped as
//   they come (those up to the other side's own leave). A writer sends while the other side's
//   last status shows bit 3 (it has entered and not left) and the socket takes what it is handed:
//   byte after byte once its 10 bit times at the divisor are over, a couple of milliseconds'
//   worth per send. Each end enters after the handshake exchange that precedes a block and
//   leaves before the next code, so an end enters again only once the other side's leave has
//   come. A DOSBox never sees bit 3 (it would read the status byte's lines and ignore it); td
//   takes it from any peer, and a peer that never sends it sees the bytes and status bytes above
//   and nothing else. A connection that goes (the other side closed or reset it, or a send
//   failed) ends a stream call at once with StreamEnd::Lost; a read keeps what had come.
// `tcp:HOST:PORT` connects (and tries again each second until it is connected); `listen:PORT`
// waits for the other side on 127.0.0.1, `listen:ADDR:PORT` on ADDR (0.0.0.0 for every interface,
// for a DOSBox on another machine), and says on standard error where; one connection at a time (a
// caller while one is live is turned away), a new one taken when it goes. On a loopback address
// only callers of this user are let in (their sockets' owners read from /proc/net/tcp and tcp6);
// another user's, or one whose owner cannot be told, is turned away and said so once on standard
// error. Another address (0.0.0.0: anyone) lets anyone in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/line.h"

namespace td {

// Opens a null-modem line for "tcp:HOST:PORT", "listen:PORT" or "listen:ADDR:PORT". Returns 1 and
// the line, or 0 with a one-line reason (a HOST:PORT that does not resolve is one).
int tcp_nullmodem_open(const char* device, Line* out, const char** reason);

// The ADDR:PORT a listening line is bound to, "" for another line (tests).
std::string tcp_nullmodem_listen_address(const Line& line);

// How many times a connection went away (the other side closed it, or the network failed) after
// it had been made; 0 for a line that is not a TCP null-modem.
uint32_t tcp_nullmodem_losses(const Line& line);
// Whether the line has a connection now (tests).
bool tcp_nullmodem_connected(const Line& line);
// Bytes from the other side held in the line, not yet taken (tests).
size_t tcp_nullmodem_buffered(const Line& line);

}  // namespace td
