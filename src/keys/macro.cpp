// Placeholder until keystroke macros are built.
#include "keys/macro.h"

namespace td {

MacroState macro = {{}, 0, kMacroBufferSize, false, false};
char macro_name[65] = "";

void macro_reset() {
    macro.recording = false;
    macro.playing = false;
    macro.position = 0;
    macro.limit = kMacroBufferSize;
}
int macro_load() { return 0; }
void macro_play(bool) {}
int macro_record() { return 0; }
void macro_save(bool) { macro.recording = false; }
void macro_menu() {}
void macro_key(bool) {}

}  // namespace td
