// The macro menu and the name prompt of the keystroke macros: playing, recording and saving a
// macro file (the buffer and the files themselves: keys/macro.h).
#pragma once

namespace td {

void macro_play(bool ask);            // plays a macro; with `ask` the name is asked for first
int macro_record();                   // asks for a name and starts recording: 1 started
void macro_save(bool drop_last_key);  // stops recording, asks for a name, writes the file
void macro_menu();                    // the macro menu (F7 in the main menu)
// F7 in a menu: saves a running recording that holds a byte; otherwise, in the main menu, the
// macro menu.
void macro_key(bool in_main_menu);

}  // namespace td
