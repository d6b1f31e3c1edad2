// The settings panel: rows 5-20, columns 46-80 of the main screen.
#pragma once

namespace td {

// The status box with the disk figures read afresh, then the whole panel: one call brings the
// lower and right part of the main screen up to date.
void draw_status_area();

void draw_settings_panel();       // the whole panel
void draw_send_option_rows();     // rows 11-17
void draw_receive_option_rows();  // rows 6-7
void draw_video_macro_rows();     // rows 8-10
void draw_port_line();            // row 19

}  // namespace td
