// The main menu.
#pragma once

namespace td {

void main_menu();

}  // namespace td
