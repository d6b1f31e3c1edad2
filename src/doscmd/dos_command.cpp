#include "doscmd/dos_command.h"

#include <cstdio>

namespace td {

char interpreter_path[81] = "";
char dos_command_text[kDosCommandLength + 1] = "";

int build_command_tail(const char* switch_text, const char* command, uint8_t* tail) {
    char text[kDosCommandLength + 8];
    std::snprintf(text, sizeof text, "%s %s", switch_text, command);
    char* body = reinterpret_cast<char*>(tail + 1);
    const int length = std::snprintf(body, kCommandTailSize - 1, "%c%s\r", ' ', text) - 1;
    tail[0] = static_cast<uint8_t>(length);
    return length;
}

// Runs nothing until the screen and the host can hand the terminal over.
int dos_command() {
    return 0;
}

void reset_doscmd() {
    dos_command_text[0] = '\0';
}

}  // namespace td
