// The file list panel and the list window operations it shares with the directory tree.
#pragma once

#include <cstdint>

namespace td {

// Command values of the panels' letters; above 255 so they never collide with a character.
enum PanelCommand : int {
    kCmdHelp = 256,
    kCmdDrive = 257,
    kCmdErase = 258,
    kCmdOptions = 259,
    kCmdRename = 260,
    kCmdSort = 261,
};

struct HotLetter {
    uint8_t key;  // 0 ends the table
    int command;
};
extern HotLetter hot_letter_table[26];

// Sets the five language-dependent letters of the table.
void set_panel_letters(int language);

// The directory tree is open; F6 does nothing while it is set.
extern bool tree_open;

void file_panel();
int translate_panel_key(int key);

}  // namespace td
