// Saving the settings into the program file.
#pragma once

#include <cstddef>

#include "screen/messages.h"

namespace td {

// The options menu's save: asks for the program file (current_path + "\TD.EXE" by default) and
// writes the settings words and the wildcard pattern into it at the block's place.
void save_settings();

// The save of one named program file, without the prompt: 0 saved, or the error code to show
// (ProgramFileNotFound, WrongProgramVersion, or DiskError when the patched file could not be
// written; the file is then as it was).
int save_settings_to(const char* name);

// The prompt's default text: current_path without a trailing backslash, then "\TD.EXE" (at most
// 64 characters kept).
void default_program_file_name(char* out);  // out holds 65 bytes

// The host file that a program file name refers to: the file of that name on the DOS drives; when
// there is none, a name whose last part is TD.EXE means the running program's own file, wherever
// td was started from. False when the name refers to neither.
bool program_file_host_path(const char* name, char* out, size_t size);

// The date and time that every saved program file carries: 11-23-1989 00:00:00.
inline constexpr unsigned kSavedFileDate = 0x1377;
inline constexpr unsigned kSavedFileTime = 0;

extern const MessageRow kProgramFileTitle;

}  // namespace td
