// Boxes and the fixed screen areas.
#pragma once

#include <cstdint>

namespace td {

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
