// The DOS command: one command line run through the command interpreter.
#pragma once

namespace td {

int dos_command();  // 1 when a command was run, 0 when the prompt was cancelled

}  // namespace td
