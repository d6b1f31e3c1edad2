// The trace of --trace=FILE: a time-stamped line for every control code sent and received, every
// header, directory record and block-size word, every block with its length and checksums (the
// CRC-32 between two tds), what two tds add (name records, compressed blocks, the whole file's
// check, the asks to resume a kept part and for smaller blocks), the Naks and repeats, the
// failures of the link with the line states at that moment, and how each transfer ended. Off,
// it costs a test of one flag per code and per block.
#pragma once

#include <cstdint>

#include "transfer/link_control.h"
#include "transfer/outcome.h"

namespace td {

// Takes --trace=FILE (returns false for any other argument).
bool trace_option(const char* arg);
// Opens the trace file, when one was given, and listens to the link (link_control.h). Returns 0,
// or 2 with the reason on standard error.
int trace_start();
void trace_stop();
// Whether a trace is being written.
bool tracing();
// A line of its own.
void trace_note(const char* text);

}  // namespace td
