// The menu driver: paints a bar menu, moves its highlight, and serves the keys that work in every
// menu, including the automatic receive while it waits for a key.
#include "menus/menu.h"

#include <cstring>

#include "doscmd/dos_command.h"
#include "files/file_ops.h"
#include "files/panel.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "keys/macro.h"
#include "menus/menu_texts.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "screen/boxes.h"
#include "screen/help.h"
#include "screen/line_editor.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "shell/options.h"
#include "shell/settings.h"
#include "transfer/link_control.h"
#include "transfer/receive.h"

namespace td {

MenuDef main_menu_def, send_options_menu_def, receive_options_menu_def, options_menu_def,
    video_menu_def, speed_menu_def, port_type_menu_def, port_menu_def, sort_menu_def,
    macro_menu_def;

namespace {

MenuDef* const kAllMenus[] = {
    &main_menu_def,  &send_options_menu_def, &receive_options_menu_def, &options_menu_def,
    &video_menu_def, &speed_menu_def,        &port_type_menu_def,       &port_menu_def,
    &sort_menu_def,  &macro_menu_def};

int text_length(const char* text) {
    return static_cast<int>(std::strlen(text));
}

// Only a-z fold: an accented letter stays as it is.
int fold_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

void draw_entry(const MenuDef& menu, int index, AttributeRole role) {
    put_padded(2, menu.columns[index], menu.texts[index], role);
}

void draw_description(const MenuDef& menu, int index) {
    if (menu.descriptions[index] != nullptr) {
        put_padded(4, 2, menu.descriptions[index], AttributeRole::Field);
    }
}

// The entry whose first letter is the key, folded to upper case, or -1.
int hot_letter_entry(const MenuDef& menu, int key) {
    const int wanted = fold_upper(key);
    for (int i = 0; i < menu.count; ++i) {
        if (fold_upper(static_cast<unsigned char>(menu.texts[i][0])) == wanted) return i;
    }
    return -1;
}

// Waits until a key is in the buffer. With auto receive on (and no macro playing) the link is
// watched meanwhile; a call from the other machine runs the receive. Returns true when a receive
// ran, so the caller paints its menu again.
bool wait_for_key_or_call() {
    if (macro.playing || settings.auto_receive == 0) return false;
    // Without a host no key could ever arrive (the read then gives Esc at once).
    if (host_input() == nullptr) return false;
    while (!key_waiting()) {
        if (remote_calling() == 1) {
            receive_files(true);
            return true;
        }
        kbd_idle(kCallPollMs);
    }
    return false;
}

int16_t leave_menu(MenuDef& menu, int current, int16_t result) {
    menu.selection = static_cast<int16_t>(current);
    redraw_menu_bar = true;
    redraw_file_list = true;
    redraw_tree = true;
    return result;
}

}  // namespace

void layout_menu(MenuDef& menu) {
    int count = 0;
    while (count < kMenuMaxEntries && menu.texts[count] != nullptr)
        ++count;
    menu.count = static_cast<int16_t>(count);
    int column = 4;
    for (int i = 0; i < kMenuMaxEntries; ++i) {
        menu.columns[i] = 0;
        if (i >= count) continue;
        menu.columns[i] = static_cast<uint8_t>(column);
        column += text_length(menu.texts[i]) + 2;
    }
}

void draw_menu_bar(MenuDef& menu) {
    clear_top_rows();
    int width = 0;
    if (menu.count > 0) {
        const int last = menu.count - 1;
        width = menu.columns[last] + text_length(menu.texts[last]) + 2;
    }
    const int heading_width = menu.heading != nullptr ? text_length(menu.heading) + 4 : 4;
    if (width < heading_width) width = heading_width;
    if (width > 80) width = 80;
    draw_box(1, 1, 3, width, attribute_of(AttributeRole::Frame));
    for (int i = 0; i < menu.count; ++i)
        draw_entry(menu, i, AttributeRole::Normal);
    if (menu.heading != nullptr) put_text(1, 3, menu.heading, AttributeRole::Title);
    redraw_menu_bar = false;
}

int16_t run_menu(MenuDef& menu) {
    if (menu.count <= 0) return -1;
    if (menu.selection < 0 || menu.selection >= menu.count) menu.selection = 0;
    const bool in_main_menu = &menu == &main_menu_def;
    int current = macro.recording || macro.playing ? 0 : menu.selection;
    int shown = menu.selection;  // the entry drawn highlighted at the last paint

    for (;;) {
        // Paint.
        clear_hint_row();
        if (redraw_menu_bar) draw_menu_bar(menu);
        draw_entry(menu, shown, AttributeRole::Normal);
        draw_entry(menu, current, AttributeRole::Field);
        draw_description(menu, current);
        shown = current;

        // Wait for a key; keys that do nothing go back here without a repaint.
        for (;;) {
            cursor_hidden();
            set_cursor(1, menu.columns[current]);
            if (wait_for_key_or_call()) break;

            const int key = read_key();
            clear_message_row();
            clear_progress_area();

            const int hot = key != kKeyExtended ? hot_letter_entry(menu, key) : -1;
            if (hot >= 0) {
                clear_hint_row();
                draw_entry(menu, current, AttributeRole::Normal);
                current = hot;
                draw_entry(menu, current, AttributeRole::Field);
                draw_description(menu, current);
                return leave_menu(menu, current, static_cast<int16_t>(current));
            }

            if (key == kKeyEnter) return leave_menu(menu, current, static_cast<int16_t>(current));
            if (key == kKeyEsc) return leave_menu(menu, current, -1);
            if (key == kKeySlash || key == kKeyQuestion) {
                current_screen = in_main_menu ? kScreenMainMenu : kScreenOtherMenu;
                show_help();
                break;
            }
            if (key != kKeyExtended) continue;

            const int scan = read_key();
            if (is_language_key(scan)) {
                set_display_language(language_for_key(scan));
                draw_status_box();
                break;
            }
            if (scan == kScanF1) return leave_menu(menu, current, static_cast<int16_t>(current));
            if (scan == kScanF2) return leave_menu(menu, current, -1);
            if (scan == kScanF4) {
                dos_command();
                break;
            }
            if (scan == kScanF5) {
                reread_drive();
                break;
            }
            if (scan == kScanF6) {
                if (!tree_open) {
                    tree_open = true;
                    const int sent = open_tree();
                    tree_open = false;
                    if (sent == 0) clear_list_area();
                }
                break;
            }
            if (scan == kScanF7) {
                // Saving a recording that holds a key comes first; otherwise the main menu opens
                // the macro menu, after which its first entry is current.
                const bool opens_macro_menu =
                    in_main_menu && !(macro.recording && macro.position > 0);
                // The macro menu runs inside this one: its bar has to replace ours.
                if (opens_macro_menu) redraw_menu_bar = true;
                macro_key(in_main_menu);
                if (opens_macro_menu) current = 0;
                break;
            }
            if (scan == kScanF9) {
                toggle_send_options();
                break;
            }
            if (scan == kScanHome) {
                current = 0;
                break;
            }
            if (scan == kScanEnd) {
                current = menu.count - 1;
                break;
            }
            if (scan == kScanLeft) {
                current = current == 0 ? menu.count - 1 : current - 1;
                break;
            }
            if (scan == kScanRight) {
                current = current == menu.count - 1 ? 0 : current + 1;
                break;
            }
        }
    }
}

void reset_menus() {
    for (MenuDef* menu : kAllMenus)
        *menu = MenuDef{};
    set_display_language(settings.display_language);
}

}  // namespace td
