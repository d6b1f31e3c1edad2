// The directory tree screen (the tree itself: files/tree.h).
#pragma once

#include "files/file_list.h"

namespace td {

int open_tree();    // F6: reads the tree when it is not read yet, runs the screen, 1 when a
                    // directory send ran; the list then shows the directory of the cursor
int tree_screen();  // the tree's key loop: 1 when a directory send ran
// The text of a tree line and the column it starts at (text holds 40 bytes).
int format_tree_line(const FileEntry& node, char* text);
void draw_tree_line(int row, const FileEntry* node);

}  // namespace td
