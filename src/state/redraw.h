// The redraw requests and the message row flag: whoever spoils or blanks an area sets its flag;
// the area's own loop repaints the area when it finds the flag set, and clears it.
#pragma once

namespace td {

extern bool redraw_menu_bar;
extern bool redraw_file_list;
extern bool redraw_tree;
// Row 25 holds a message that is wiped before the next key is acted on.
extern bool message_row_used;

// Sets all three redraw requests.
void request_full_redraw();

}  // namespace td
