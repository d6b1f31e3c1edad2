// The trace of --trace=FILE: a time-stamped line for every control code sent and received, every
// header, directory record and block-size word, every block with its length and checksums, the
// Naks and repeats, the failures of the link with the line states at that moment, and how each
// transfer ended. Off, it costs a test of one flag per code and per block.
#pragma once

#include <cstdint>

#include "transfer/outcome.h"

namespace td {

extern bool tracing;

// Takes --trace=FILE (returns false for any other argument).
bool trace_option(const char* arg);
// Opens the trace file, when one was given. Returns 0, or 2 with the reason on standard error.
int trace_start();
void trace_stop();

// Hooks of the link control layer; each only when `tracing`.
void trace_code_sent(int code, int result);
void trace_code_received(int result);
void trace_block_sent(const uint8_t* bytes, int n, int result);
void trace_block_received(const uint8_t* bytes, int n, int result, uint8_t sum);
// A transfer begins (send or receive), and how it ended.
void trace_begin(bool sending);
void trace_end(TransferOutcome outcome);
// Any other line.
void trace_note(const char* text);

// Back to no trace (tests).
void reset_trace();

}  // namespace td
