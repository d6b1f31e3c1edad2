// The single-line editor of every text prompt, and the prompt box at the top of the screen.
#pragma once

#include "screen/messages.h"
#include "screen/video.h"

namespace td {

// Edits `buffer` (room for max_length + 1 bytes, holding the initial text) on one row from
// `column`. With `upper` 1, a-z are folded to A-Z as typed. Returns 1 on Enter or F1, -1 on Esc or
// F2 (the buffer keeps what was typed).
int edit_line(int row, int column, char* buffer, int max_length, int upper);

// The prompt box with the title row, the editor on row 2 from column 4, trailing blanks removed,
// the top rows blanked again. Returns the result of edit_line.
int prompt_line(char* buffer, const MessageRow& title_row, int max_length, int upper);

// Draws the prompt box again from the remembered title row and maximum length.
void redraw_prompt();

// Blanks length + 2 cells from column - 1 in the role's attribute, then writes the text at the
// column in the same attribute.
void put_padded(int row, int column, const char* text, AttributeRole role);

// Cuts the blanks off the end of the text.
void trim_trailing_blanks(char* text);

// Forgets the remembered prompt (part of reset_screen).
void reset_line_editor();

}  // namespace td
