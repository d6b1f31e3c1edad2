// Placeholder until the option menus are built.
#include "shell/options.h"

namespace td {

void options_menu() {}
void toggle_send_options() {}
void speed_menu() {}
void port_type_menu() {}

}  // namespace td
