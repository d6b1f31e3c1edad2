// Keystroke macros: a 512-byte buffer of key bytes, recorded from or played into read_key.
#pragma once

#include <cstdint>

namespace td {

inline constexpr int kMacroBufferSize = 512;

struct MacroState {
    uint8_t buffer[kMacroBufferSize];
    int position;  // next byte to store or to play
    int limit;     // 512 while recording; the bytes loaded while playing
    bool recording;
    bool playing;
};

extern MacroState macro;
extern char macro_name[65];  // the current macro name, without extension

void macro_reset();                   // idle; redraws the Fast, Record and Trace rows
int macro_load();                     // loads macro_name: 1 loaded, 0 not found (error 23)
void macro_play(bool ask);            // plays a macro; with `ask` the name is asked for first
int macro_record();                   // asks for a name and starts recording: 1 started
void macro_save(bool drop_last_key);  // stops recording, asks for a name, writes the file
void macro_menu();                    // the macro menu (F7 in the main menu)
// F7 in a menu: saves a running recording that holds a byte; otherwise, in the main menu, the
// macro menu.
void macro_key(bool in_main_menu);

}  // namespace td
