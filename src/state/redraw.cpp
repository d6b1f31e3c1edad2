#include "state/redraw.h"

namespace td {

bool redraw_menu_bar = true;
bool redraw_file_list = true;
bool redraw_tree = true;
bool message_row_used = false;

void request_full_redraw() {
    redraw_menu_bar = true;
    redraw_file_list = true;
    redraw_tree = true;
}

}  // namespace td
