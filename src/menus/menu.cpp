// Placeholder until the menu driver is built.
#include "menus/menu.h"

namespace td {

MenuDef main_menu_def, send_options_menu_def, receive_options_menu_def, options_menu_def,
    video_menu_def, speed_menu_def, port_type_menu_def, port_menu_def, sort_menu_def,
    macro_menu_def;

int16_t run_menu(MenuDef&) { return -1; }
void draw_menu_bar(MenuDef&) {}
void layout_menu(MenuDef&) {}

}  // namespace td
