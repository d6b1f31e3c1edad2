// A block's data as a stream (extension.h, kStreamAgree): the lead through the handshake, then
// the rest through the link's stream calls (LinkPort) in slices, the operator's Esc looked at
// between slices, and the stream left before the answer whatever happened. A stream cut short
// is not mended here: the block's CRC-32 fails, and the block goes again.
#pragma once

#include <cstdint>

#include "transfer/session.h"

namespace td {

// A slice of a stream call; the Esc is looked at between slices.
inline constexpr int64_t kStreamSliceMs = 50;
// A receiver that has had no byte for this long takes the block as ended (the sender stopped);
// shorter than kAbortGraceMs, so a sender that stopped for its Esc still hears the answer.
inline constexpr int64_t kStreamQuietMs = 300;
// A sender whose bytes have not moved for this long stops (the receiver has left the stream).
inline constexpr int64_t kStreamStallMs = 1000;

// What send_streamed gives when the other side took the lead but never began the stream (a
// lead code damaged on the line was taken for another code): it waits for a code, and no answer
// to the block will come.
inline constexpr int kStreamNotBegun = 2;

// Sends the `n` bytes of `bytes`, the first `lead` of them through the handshake. Results as
// send_block_shown: kLinkDone also for a stream cut short by the Esc (noted in abort_typed, for
// the wait for the answer) or by a receiver that stopped taking it; kLinkStalled when the link
// was lost; kLinkAborted for an Esc before anything was sent; kStreamNotBegun.
int send_streamed(Transfer& t, const uint8_t* bytes, int n, int lead);

// How a streamed receive ended.
enum class StreamTaken {
    Whole,  // all `n` bytes came
    Short,  // fewer came (the sender stopped, a byte lost): the block is bad
    Esc,    // the operator's Esc: the stream was left at once
    Lost,   // the link was lost
};
// Reads `n` bytes of a block's stream into `bytes` (its lead was taken through the handshake).
StreamTaken receive_streamed(Transfer& t, uint8_t* bytes, int n);

}  // namespace td
