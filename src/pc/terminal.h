// The terminal host: video memory drawn through ncurses on the terminal of stdin/stdout, keys read
// as raw bytes from it and decoded by our own key decoder.
#pragma once

#include <string>

namespace td {

// Opens the terminal. `force_mono` makes it the monochrome adapter even where it has colours.
// Returns 0, or an exit status with the reason in `error`. On success `monochrome` says whether
// the terminal shows the monochrome adapter.
int terminal_start(bool force_mono, bool& monochrome, std::string& error);
void terminal_stop();
void terminal_suspend();
void terminal_resume();

void terminal_poll();
void terminal_wait(int max_ms);
void terminal_tick();
void terminal_beep();

}  // namespace td
