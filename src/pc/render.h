// How video memory looks on a terminal or in a screen file: the text of the cells as UTF-8, the
// attributes as hex digits, the colours and emphasis of an attribute, and the cursor's shape.
#pragma once

#include <cstdint>
#include <string>

namespace td {

// What the terminal can show: 16 colours (8 backgrounds), 8 colours (bright foregrounds as bold),
// or none (the monochrome adapter's attributes).
enum class ColorDepth : uint8_t { Colors16, Colors8, Mono };

struct CellStyle {
    int fg = 7, bg = 0;  // ANSI colour numbers: 0-15 foreground, 0-7 background
    bool bold = false, blink = false, reverse = false, underline = false, invisible = false;
};

// The style of a PC attribute byte. The PC numbers its colours blue, green, red where ANSI counts
// red, green, blue: bits 0 and 2 trade places.
CellStyle attribute_style(uint8_t attribute, ColorDepth depth);

// The style a terminal draws a cell in: attribute_style, and a blinking cell underlined as well
// (reversed where it is underlined already). Most terminals, every vt100 among them, do not show
// blinking, and no terminal description tells which do; the bar on a marked entry differs from
// a plain entry only by its blink, and would not be seen.
CellStyle terminal_style(uint8_t attribute, ColorDepth depth);

// The PC colour number 0-15 as an ANSI colour number.
int pc_to_ansi_color(int pc_color);

// The character a cell shows (CP437 glyph; 00h a blank).
char32_t cell_glyph(uint8_t cp437);

// Appends the UTF-8 encoding of c.
void append_utf8(std::string& s, char32_t c);

// One screen row (0-based) as UTF-8 text of 80 characters, trailing blanks kept.
std::string screen_row_text(int row);

// The screen file: 25 lines of UTF-8 text, each ending with a newline.
std::string screen_text();

// The attributes file: 25 lines of 160 upper-case hex digits, each ending with a newline.
std::string attrs_text();

// Writes `contents` to `path` so that a reader never sees half of it: a regular file (or none) is
// replaced through a temporary file and a rename; a device or a FIFO is written in place, never
// replaced; a symbolic link is written through to its target, the link kept. Returns false on
// failure.
bool write_file_atomically(const std::string& path, const std::string& contents);

// Whether the CP437 text appears on one row of the screen.
bool screen_contains(const std::string& cp437_text);

enum class CursorShape : uint8_t { Hidden, Underline, Half, Block };

// The shape of the cursor scan lines start-end on the colour (8 lines) or monochrome (14 lines)
// adapter.
CursorShape cursor_shape(int start_line, int end_line, bool monochrome);

}  // namespace td
