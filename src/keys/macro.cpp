#include "keys/macro.h"

#include "shell/settings_panel.h"

namespace td {

MacroState macro = {{}, 0, kMacroBufferSize, false, false};
char macro_name[65] = "";

void macro_reset() {
    macro.recording = false;
    macro.playing = false;
    macro.position = 0;
    macro.limit = kMacroBufferSize;
    draw_video_macro_rows();
}

}  // namespace td
