// The macro files: loading, playing, recording and saving, with their name prompt.
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "keys/keys_texts.h"
#include "keys/macro.h"
#include "menus/menu.h"
#include "screen/error_line.h"
#include "screen/line_editor.h"
#include "shell/settings_panel.h"
#include "state/settings.h"

namespace td {

namespace {

constexpr int kMacroNameLength = 64;

// The entries of the macro menu, as run_menu returns them.
enum MacroEntry : int { kMacroExecute = 0, kMacroRecord = 1, kMacroTrace = 2 };

// The macro file's name: macro_name, with ".MAC" added when it holds no full stop.
void macro_file_name(char* out, size_t size) {
    if (std::strchr(macro_name, '.') != nullptr) {
        std::snprintf(out, size, "%s", macro_name);
    } else {
        std::snprintf(out, size, "%s.%s", macro_name, "MAC");
    }
}

// Asks for a macro name, offering the current one. On acceptance the text becomes macro_name. An
// empty name names no file and counts as cancelled.
int ask_macro_name() {
    char text[kMacroNameLength + 1];
    std::snprintf(text, sizeof text, "%s", macro_name);
    if (prompt_line(text, kMacroNamePrompt, kMacroNameLength, 1) != 1 || text[0] == 0) return -1;
    std::snprintf(macro_name, sizeof macro_name, "%s", text);
    return 1;
}

}  // namespace

int macro_load() {
    char name[80];
    macro_file_name(name, sizeof name);
    const int handle = dos_open(name, kOpenReadWrite);
    if (handle < 0) {
        show_error(MacroFileNotFound);
        return 0;
    }
    const int32_t count = dos_read(handle, macro.buffer, kMacroBufferSize);
    dos_close(handle);
    macro.position = 0;
    macro.limit = count > 0 ? count : 0;
    return 1;
}

void macro_play(bool ask) {
    macro_reset();
    if (ask && ask_macro_name() != 1) return;
    macro.playing = macro_load() == 1;
    draw_video_macro_rows();
}

int macro_record() {
    if (ask_macro_name() != 1) return 0;
    macro_reset();
    macro.recording = true;
    draw_video_macro_rows();
    return 1;
}

void macro_save(bool drop_last_key) {
    macro.recording = false;
    if (ask_macro_name() != 1) return;
    if (drop_last_key) macro.position = macro.position >= 2 ? macro.position - 2 : 0;
    char name[80];
    macro_file_name(name, sizeof name);
    const int handle = dos_create(name, 0);
    if (handle < 0) return;
    const auto count = static_cast<uint32_t>(macro.position);
    const bool written = dos_write(handle, macro.buffer, count) == static_cast<int32_t>(count);
    const bool closed = dos_close(handle) >= 0;
    // A file that did not take every key would later play only part of them: none is kept.
    if (!written || !closed) dos_delete(name);
    macro_reset();
}

void macro_menu() {
    for (;;) {
        switch (run_menu(macro_menu_def)) {
            case kMacroExecute:
                macro_play(true);
                return;
            case kMacroRecord:
                macro_record();
                return;
            case kMacroTrace:
                settings.macro_trace = settings.macro_trace != 0 ? 0 : 1;
                draw_video_macro_rows();
                break;  // the menu stays open
            default:
                return;
        }
    }
}

void macro_key(bool in_main_menu) {
    if (macro.recording && macro.position > 0) {
        macro_save(true);
        macro_reset();
    } else if (in_main_menu) {
        macro_menu();
    }
}

}  // namespace td
