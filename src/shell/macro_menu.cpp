// The macro menu and the macro name prompt: playing, recording and saving macro files.
#include "shell/macro_menu.h"

#include <cstdio>

#include "keys/macro.h"
#include "menus/menu.h"
#include "screen/error_line.h"
#include "screen/line_editor.h"
#include "shell/settings_panel.h"
#include "shell/shell_texts.h"
#include "state/settings.h"

namespace td {

namespace {

constexpr int kMacroNameLength = 64;

// The entries of the macro menu, as run_menu returns them.
enum MacroEntry : int { kMacroExecute = 0, kMacroRecord = 1, kMacroTrace = 2 };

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

void macro_play(bool ask) {
    macro_reset();
    if (ask && ask_macro_name() != 1) return;
    macro.playing = macro_load() == 1;
    if (!macro.playing) show_error(MacroFileNotFound);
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
    if (macro_store() < 0) return;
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
