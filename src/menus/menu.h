// The bar menus: one driver for the ten menus of the program.
#pragma once

#include <cstdint>

namespace td {

struct MenuDef {
    int16_t count;
    int16_t selection;
    const char* heading;
    uint8_t columns[6];
    const char* texts[6];
    const char* descriptions[6];
};

extern MenuDef main_menu_def, send_options_menu_def, receive_options_menu_def, options_menu_def,
    video_menu_def, speed_menu_def, port_type_menu_def, port_menu_def, sort_menu_def,
    macro_menu_def;

int16_t run_menu(MenuDef& menu);  // the chosen index, or -1 for Esc / F2
void draw_menu_bar(MenuDef& menu);
void layout_menu(MenuDef& menu);

}  // namespace td
