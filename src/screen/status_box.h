// The status box at the foot of the main screen (rows 21-23, columns 5-74).
#pragma once

namespace td {

// The box with its labels and caption. The path field and the free space line in it are drawn by
// whoever has the figures (the file operations); the box, its figures and the settings panel
// together are the status area, which is asked for as kAreaStatusBox (state/redraw.h).
void draw_status_box();

// The path field (row 22): blanked over columns 7-72, the text from column 8; a text longer than
// its 65 cells shows its end after "...".
void show_path(const char* text);

}  // namespace td
