// The option menus.
#pragma once

namespace td {

void options_menu();
void toggle_send_options();  // F9 in the menus
// The one-choice menus that follow a port selection; Esc changes nothing.
void speed_menu();
void port_type_menu();

}  // namespace td
