// The program's own file on the host: where the running program's file is, where an object of its
// initialised data lies in that file, and a rewrite of a program file that never leaves it broken.
//
// A running executable cannot be opened for writing on Linux, so a rewrite reads the file as it
// stands, writes a patched copy beside it and renames the copy over it, keeping its mode, owner
// and extended attributes: a crash mid-save leaves the old file or the new one, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace td {

// The host path of the running program's file, as it was when the program started (or when this
// was first asked). False when the host did not tell it, or the file had been deleted by then.
bool running_program_file(char* buffer, size_t size);
// Takes the path above now; called once at start, before anything can replace the file.
void remember_running_program_file();
// Whether `host_path` names the running program's file (links followed where they resolve).
bool is_running_program_file(const char* host_path);

// The user's settings file, for a program file the user cannot write: td/settings in
// $XDG_CONFIG_HOME (when that is an absolute path), else in $HOME/.config. Empty when neither
// is set.
std::string user_settings_path();
// The text of the user's settings file. False when there is none; then `error` is empty, or says
// why a file that is there could not be read.
bool read_user_settings(std::string& text, std::string& error);
// Puts `text` in the user's settings file, making its directories (mode 700) where they are
// missing: a copy written beside it is renamed over it, so the file is never half written. False
// with the reason in `error`.
bool write_user_settings(const std::string& text, std::string& error);

// The file offset, in the running program's file, of the initialised object at `address`: the
// loaded segment of the program that holds it, p_offset + (address - base - p_vaddr). -1 when no
// file-backed bytes of the program's own segments hold that address.
int64_t program_file_offset(const void* address);

// The host path of the entry of `host_directory` that `name` names, ignoring the case of ASCII
// letters (an entry spelled exactly as `name` wins). False when there is none.
bool find_host_entry(const char* host_directory, const char* name, char* buffer, size_t size);

// One rewrite at a time. program_file_open gives 1 when the file can be rewritten: it exists, is a
// regular file the user may write (its owner write bit), and its directory takes the copy. It
// gives 0 otherwise and nothing is open.
int program_file_open(const char* host_path);
// Reads the file as it stands (the writes below are not seen): the bytes read, -1 on failure.
int32_t program_file_read(int64_t offset, void* buffer, uint32_t count);
// Records bytes to put at `offset` in the copy. Bytes past the end of the file are dropped: the
// file's length never changes.
void program_file_write(int64_t offset, const void* bytes, uint32_t count);
// Records the modification stamp of the copy, as DOS packed time and date words (local time).
void program_file_set_stamp(uint16_t time, uint16_t date);
// With `commit`: writes the patched copy and puts it in the file's place. Returns 1 when done, 0
// when the copy could not be made (the file is left as it was). Without `commit`: drops the copy;
// the file is untouched. Either way the rewrite ends.
int program_file_close(bool commit);

}  // namespace td
