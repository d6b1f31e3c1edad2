// The host of a batch run (a transfer started from a script): no screen is shown and no key is
// typed but Esc. Ctrl+C (SIGINT), SIGTERM and SIGHUP each type one Esc, as an operator who ends
// the transfer; a wait for a key (a question nobody is there to answer) is answered with Esc too.
// Standard error is where the run reports.
#pragma once

namespace td {

// Powers on the video adapter (colour; nothing is ever drawn anywhere), installs the signals and
// the host input. Returns 0.
int batch_host_start();

// Whether Ctrl+C, SIGTERM or SIGHUP arrived.
bool batch_stopped();

// Standard error: whether it is a terminal, and a text written to it at once.
bool batch_stderr_is_terminal();
void batch_report(const char* text);

// Back to no batch host (tests).
void reset_batch_host();

}  // namespace td
