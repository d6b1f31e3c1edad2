#include "doscmd/dos_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "doscmd/doscmd_texts.h"
#include "files/file_list.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "pc/child_console.h"
#include "pc/host.h"
#include "screen/line_editor.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/redraw.h"
#include "transfer/link_control.h"

namespace td {

char interpreter_path[81] = "";
char dos_command_text[kDosCommandLength + 1] = "";

namespace {

// The host's own shell stands in for a command interpreter when COMSPEC names none.
constexpr const char* kHostShell = "/bin/sh";

}  // namespace

int build_command_tail(const char* switch_text, const char* command, uint8_t* tail) {
    char text[kDosCommandLength + 8];
    std::snprintf(text, sizeof text, "%s %s", switch_text, command);
    char* body = reinterpret_cast<char*>(tail + 1);
    const int length = std::snprintf(body, kCommandTailSize - 1, "%c%s\r", ' ', text) - 1;
    tail[0] = static_cast<uint8_t>(length);
    return length;
}

int dos_command() {
    // A cancelled prompt keeps the last command that ran, not what was typed.
    char text[kDosCommandLength + 1];
    std::snprintf(text, sizeof text, "%s", dos_command_text);
    if (prompt_line(text, kDosCommandPrompt, kDosCommandLength, 0) != 1) return 0;
    std::snprintf(dos_command_text, sizeof dos_command_text, "%s", text);

    // The list and the tree are read again afterwards; their memory is not held meanwhile.
    free_tree();
    free_file_list();

    const bool comspec = interpreter_path[0] != '\0';
    uint8_t tail[kCommandTailSize];
    build_command_tail(comspec ? "/C" : "-c", dos_command_text, tail);

    const int saved_drive = dos_current_drive();
    const char letter = current_path[0];
    dos_select_drive((letter >= 'a' ? letter - 'a' : letter - 'A'));

    cursor_underline();
    clear_screen(kAttrBlank);
    set_cursor(1, 1);
    host_suspend();
    dos_set_exec_output_discarded(host_headless());
    dos_exec(comspec ? interpreter_path : kHostShell, tail);  // a failure leads on all the same
    put_text_dos(24, 1, message_text(kPressKeyToContinue));
    child_console_prompt(message_text(kPressKeyToContinue));
    if (read_key() == kKeyExtended) read_key();
    host_resume();
    clear_screen(kAttrBlank);
    restore_start_mode();
    request_full_redraw();
    open_link();

    dos_select_drive(saved_drive);
    scan_directory();
    request_areas(kAreaStatusBox);
    return 1;
}

void reset_doscmd() {
    dos_command_text[0] = '\0';
}

}  // namespace td
