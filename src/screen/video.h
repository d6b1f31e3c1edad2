// Video output: the attribute roles, the video mode chosen at start-up, and every write of
// characters into text video memory. Rows 1-25 and columns 1-80, counted from 1.
#pragma once

#include <cstdint>

namespace td {

// What a cell is drawn as; each role is one attribute byte of the colour or the monochrome set.
enum class AttributeRole : int { Normal, Field, Blink, Title, OnMark, OffMark, Frame };

// Attributes used as plain numbers outside the roles.
inline constexpr uint8_t kAttrBlank = 0x07;       // blanked areas, the cleared screen
inline constexpr uint8_t kAttrBoxInside = 0x11;   // the inside of a box in colour (blue on blue)
inline constexpr uint8_t kAttrPlainFrame = 0x0F;  // a frame drawn while colour is off

extern uint16_t video_segment;  // B000h on the monochrome adapter, B800h otherwise
extern int start_mode;          // the BIOS video mode read at the last video_init
extern int16_t skip_retrace;    // copy of settings.fast_video; only 1 counts as on

// The attribute byte of a role in the set loaded by the last video_init.
uint8_t attribute_of(AttributeRole role);

// Reads the video mode; mode 7 forces colour off, otherwise sets mode 3 (colour) or 2; loads the
// matching attribute set and posts the menu bar, file list and tree redraw requests.
void video_init();
// Sets the mode start_mode again (after a DOS command).
void restore_start_mode();

// Writes the text's bytes from (row, column) on, running on into the next row; nothing is written
// past the last cell of the screen. The cursor does not move.
void put_text(int row, int column, const char* text, AttributeRole role);
// Writes `count` copies of one character and attribute from (row, column) on.
void fill_cells(int row, int column, char character, uint8_t attribute, int count);

void set_cursor(int row, int column);
void park_cursor();  // row 18, column 1

void cursor_underline();
void cursor_half();
void cursor_block();
void cursor_hidden();

// Blanks all cells with the attribute.
void clear_screen(uint8_t attribute);

enum ScrollDirection : int { kScrollUp = 0, kScrollDown = 1 };
// Scrolls the rectangle by `lines` (0 blanks it); incoming lines are blanks in the Normal role.
void scroll_window(int top, int left, int bottom, int right, int direction, int lines);

// Places the cursor, then writes the text through DOS console output.
void put_text_dos(int row, int column, const char* text);

// Puts every global of the screen subsystem back to its start value (tests): video state,
// attribute set, redraw requests, message row flag, prompt state and help context.
void reset_screen();

}  // namespace td
