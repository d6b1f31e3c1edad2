// Keystroke macros: a 512-byte buffer of key bytes, recorded from or played into read_key, and the
// macro files that hold them. The macro menu and the name prompt are the shell's
// (shell/macro_menu.h).
#pragma once

#include <cstddef>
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

// Idle, and the Fast, Record and Trace rows of the settings panel asked for.
void macro_reset();
// The macro file's name: macro_name, with ".MAC" added when it holds no full stop.
void macro_file_name(char* out, size_t size);
// Loads the file of macro_name into the buffer for playing: 1 loaded, 0 there is no such file.
int macro_load();
// Writes the recorded bytes (the buffer up to position) into the file of macro_name: 1 written,
// 0 not all of them could be written (no file is kept), -1 the file cannot be created.
int macro_store();

}  // namespace td
