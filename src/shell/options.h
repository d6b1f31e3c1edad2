// The option menus.
#pragma once

namespace td {

void options_menu();
void toggle_send_options();  // F9 in the menus
// The port menu's choice 0-5 (LPT1-3, COM1-3). Returns 1 when the port was taken, 0 when absent
// (error 16 shown). A serial port runs the speed menu and the serial set-up; a parallel one the
// port type menu.
int select_port(int choice);
// The one-choice menus that follow a port selection; Esc changes nothing.
void speed_menu();
void port_type_menu();

}  // namespace td
