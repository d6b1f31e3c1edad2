// The real terminal while a child program has it, between host_suspend and host_resume.
#pragma once

namespace td {

// Writes the text on the real terminal after the child's output (CP437 bytes; CR and LF act as on
// a console), and lets the next key wait take single keys without echo there, so the user reads
// the output and the text until a key brings the full screen back. Headless, or with no terminal
// left to the child, nothing happens.
void child_console_prompt(const char* text);

}  // namespace td
