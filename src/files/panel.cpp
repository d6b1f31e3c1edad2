// Placeholder until the file panel is built.
#include "files/panel.h"

namespace td {

HotLetter hot_letter_table[26] = {};
bool tree_open = false;

void set_panel_letters(int) {}
void file_panel() {}
int translate_panel_key(int key) { return key; }

}  // namespace td
