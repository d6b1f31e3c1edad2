#include "shell/wiring.h"

#include "files/panel.h"
#include "menus/menu_texts.h"
#include "shell/settings_panel.h"
#include "state/language.h"
#include "state/redraw.h"

namespace td {

namespace {

void follow_display_language(int language) {
    apply_menu_texts(language);
    set_panel_letters(language);
}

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
}

}  // namespace td
