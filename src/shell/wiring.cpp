#include "shell/wiring.h"

#include "doscmd/dos_command.h"
#include "files/file_ops.h"
#include "frontend/screen_front_end.h"
#include "link/ports.h"
#include "menus/menu.h"
#include "menus/menu_texts.h"
#include "panels/panel.h"
#include "panels/tree_screen.h"
#include "screen/boxes.h"
#include "shell/macro_menu.h"
#include "shell/options.h"
#include "shell/settings_panel.h"
#include "state/language.h"
#include "state/redraw.h"
#include "transfer/link_control.h"
#include "transfer/receive.h"

namespace td {

namespace {

void follow_display_language(int language) {
    apply_menu_texts(language);
    set_panel_letters(language);
}

// F6 in a menu: the tree, unless it is open already (the menu runs inside it); when no directory
// send ran, the list area is left blank for the menu.
void menu_tree() {
    if (tree_open) return;
    tree_open = true;
    const int sent = open_tree();
    tree_open = false;
    if (sent == 0) clear_list_area();
}

// The automatic receive watches only a port that is there: the port table of one that is not
// still holds the addresses of the port found before it, whose calls are not for this link.
bool answer_call() {
    if (!link_port_installed() || remote_calling() != 1) return false;
    receive_files(true);
    return true;
}

constexpr MenuActions kMenuActions = {
    [] { dos_command(); }, reread_drive, menu_tree, macro_key, toggle_send_options, answer_call,
};

}  // namespace

void paint_requested_areas() {
    const unsigned areas = take_area_requests();
    if ((areas & kAreaStatusBox) != 0) {
        draw_status_area();  // the whole panel with it
        return;
    }
    if ((areas & kAreaSettingsPanel) != 0) {
        draw_settings_panel();
        return;
    }
    if ((areas & kAreaSendOptionRows) != 0) draw_send_option_rows();
    if ((areas & kAreaReceiveOptionRows) != 0) draw_receive_option_rows();
    if ((areas & kAreaVideoMacroRows) != 0) draw_video_macro_rows();
    if ((areas & kAreaPortLine) != 0) draw_port_line();
}

void wire_program() {
    set_language_follower(follow_display_language);
    set_area_painter(paint_requested_areas);
    menu_actions = kMenuActions;
    panel_actions = PanelActions{options_menu};
    wire_screen_front_end();
}

}  // namespace td
