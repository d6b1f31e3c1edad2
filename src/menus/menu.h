// The bar menus: one driver for the ten menus of the program. A menu is a framed bar over rows
// 1-3 with its heading on the top frame line and its entries on row 2, and a description line on
// row 4 for the highlighted entry.
#pragma once

#include <cstdint>

namespace td {

inline constexpr int kMenuMaxEntries = 6;

struct MenuDef {
    int16_t count;      // leading non-null texts, at most 6
    int16_t selection;  // the entry highlighted when the menu was last left
    const char* heading;
    uint8_t columns[kMenuMaxEntries];  // screen column of each entry's text on row 2
    const char* texts[kMenuMaxEntries];
    const char* descriptions[kMenuMaxEntries];
};

extern MenuDef main_menu_def, send_options_menu_def, receive_options_menu_def, options_menu_def,
    video_menu_def, speed_menu_def, port_type_menu_def, port_menu_def, sort_menu_def,
    macro_menu_def;

// What the keys that work in every menu do beyond the menu itself: the shell hands them over at
// start-up (shell/wiring.h). A key whose action is null does nothing.
struct MenuActions {
    void (*dos_command)();                 // F4
    void (*reread_drive)();                // F5
    void (*directory_tree)();              // F6
    void (*macro_key)(bool in_main_menu);  // F7
    void (*toggle_send_options)();         // F9
    // The automatic receive: looks at the link once; when the other machine calls, runs the
    // receive and gives true.
    bool (*answer_call)();
};
extern MenuActions menu_actions;

// Shows the menu and serves its keys until an entry is chosen: the chosen index, or -1 for
// Esc / F2. While it waits for a key with auto receive on, a call from the other machine starts
// a receive.
int16_t run_menu(MenuDef& menu);
void draw_menu_bar(MenuDef& menu);
// Recounts the entries and recomputes their columns from the texts.
void layout_menu(MenuDef& menu);

// Every menu back to its first entry, with the texts of the current display language (tests).
void reset_menus();

}  // namespace td
