// The menu texts of the four display languages.
#pragma once

namespace td {

// Puts the texts of a display language (plain English for a number that is none) into every menu
// record and lays the menus out again.
void apply_menu_texts(int language);

}  // namespace td
