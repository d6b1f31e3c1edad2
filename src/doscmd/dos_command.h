// The DOS command: one command line run through the command interpreter.
#pragma once

#include <cstdint>

namespace td {

inline constexpr int kDosCommandLength = 64;
// A DOS command tail: the length byte, the text and the carriage return.
inline constexpr int kCommandTailSize = 128;

// The command interpreter named by COMSPEC, captured at start-up; empty when COMSPEC is not set,
// and the host's /bin/sh (with "-c" for "/C") then runs the command.
extern char interpreter_path[81];
// The last command typed, offered again by the next prompt.
extern char dos_command_text[kDosCommandLength + 1];

// F4: asks for a command and runs it in the Cargo Bay's directory on the real terminal, then
// waits for a key and reads the directory again. 1 when a command was run, 0 when the prompt was
// cancelled.
int dos_command();

// Builds the DOS command tail " SWITCH COMMAND\r" with its length byte (the characters from the
// leading blank to the end of the command) into `tail` (kCommandTailSize bytes). Returns the
// length.
int build_command_tail(const char* switch_text, const char* command, uint8_t* tail);

// Forgets the last command (tests).
void reset_doscmd();

}  // namespace td
