// Boxes, the fixed screen areas, and the shared screen state: the redraw requests and the
// message row flag.
#pragma once

#include <cstdint>

namespace td {

// Redraw requests: whoever spoils or blanks an area sets its flag; the area's own loop repaints
// the area when it finds the flag set, and clears it.
extern bool redraw_menu_bar;
extern bool redraw_file_list;
extern bool redraw_tree;
// Row 25 holds a message that is wiped before the next key is acted on.
extern bool message_row_used;

// Sets all three redraw requests.
void request_full_redraw();

// Blanks the inside and draws a single-line frame with the attribute (0Fh while colour is off).
void draw_box(int top, int left, int bottom, int right, uint8_t attribute);
// Writes the character and attribute into every cell of the rectangle.
void fill_rect(int top, int left, int bottom, int right, char character, uint8_t attribute);
// Blanks the rectangle: blue on blue while colour is on, else 07h.
void clear_inside(int top, int left, int bottom, int right);
// `count` blanks in the Field role.
void clear_field(int row, int column, int count);
// Blanks row 25 if a message is on it.
void clear_message_row();

void clear_top_rows();       // rows 1-4; all redraw requests
void clear_list_area();      // row 1 and rows 1-20, columns 1-44; all redraw requests
void clear_hint_row();       // row 4
void clear_title_row();      // row 1
void clear_progress_area();  // rows 5-20, columns 1-45

}  // namespace td
