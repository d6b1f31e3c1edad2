// Saving the settings into the program file.
#pragma once

#include <cstddef>
#include <string>

#include "screen/messages.h"

namespace td {

// The options menu's save: asks for the program file (current_path + "\TD.EXE" by default) and
// writes the settings words and the wildcard pattern into it at the block's place.
void save_settings();

// The save of one named program file, without the prompt: 0 saved, or the error code to show
// (ProgramFileNotFound, WrongProgramVersion, or DiskError when the patched file could not be
// written; the file is then as it was). The running program's own file where the user cannot
// write it (a td installed for all users) gives kSavedForUser: the settings went into the
// user's settings file instead. A save into a program file keeps a user's settings file, where
// there is one, the same, since it is read after the program file at start.
int save_settings_to(const char* name);
inline constexpr int kSavedForUser = -1;

// The settings as the user's settings file holds them: a "name=value" line for each field that
// the save writes into the program file.
std::string user_settings_text();
// Takes the lines of a user's settings file into `settings`. A line that names no field or gives
// one a value it cannot hold changes nothing and is told in `complaints`, "LINE: what" each.
void apply_user_settings_text(const std::string& text, std::string& complaints);
// At start, after the program file's own block: the user's settings file, when there is one;
// what is wrong with it is told on standard error.
void load_user_settings();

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
extern const MessageRow kSavedForUserNote;  // "... Saved in", then where the settings went

}  // namespace td
