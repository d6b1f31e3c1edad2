// The steps of the receive loop (receive.cpp) that the td framing takes too (td_framing.cpp).
#pragma once

#include <cstdint>

#include "transfer/receive_rules.h"
#include "transfer/session.h"
#include "transfer/wire.h"

namespace td {

// The directory a receive writes into: the DOS current directory, which is current_path.
inline constexpr const char* kHere = ".";

// Every answer goes whole: an Esc cannot cut it (hold_keys.h).
int reply(ControlCode code);
int reply(uint8_t td_code);

// A file cut off before its end: written into its kept part, the whole blocks received stay
// there for the next transfer of the file; otherwise it is deleted.
void cut_partial_file(Transfer& t);
// A new file's state: called when a header arrives and on every way a file ends, so nothing of
// one file (a short block's length above all) reaches the next.
void forget_file(Transfer& t);
// Code 14: the proposal that follows, answered.
ReceiveEnd answer_negotiation(Transfer& t);

}  // namespace td
