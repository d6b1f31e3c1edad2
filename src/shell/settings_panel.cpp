// Placeholder until the settings panel is built.
#include "shell/settings_panel.h"

namespace td {

void draw_settings_panel() {}
void draw_send_option_rows() {}
void draw_receive_option_rows() {}
void draw_video_macro_rows() {}
void draw_port_line() {}

}  // namespace td
