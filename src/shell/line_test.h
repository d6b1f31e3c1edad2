// td --line-test: the lines of the port in use, live. A serial port shows which of CTS, DSR, DCD
// and RI the other side raises and the bytes that arrive, and raises and drops RTS and DTR on a
// key; a parallel port shows the five status lines and drives D0-D7 on keys. Walk makes this
// side's lines take turns every second, so that a td in the line test at the other end of the
// cable sees which of its lines follow, and which wire is missing.
#pragma once

namespace td {

// Takes --line-test (returns false for any other argument).
bool line_test_option(const char* arg);
bool line_test_requested();
// Runs the line test until Esc or F2.
void run_line_test();

}  // namespace td
