// Placeholder until the main menu is built.
#include "shell/main_menu.h"

namespace td {

void main_menu() {}

}  // namespace td
