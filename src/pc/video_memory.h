// The PC's text video: 80 x 25 cells of (CP437 byte, attribute byte) and the BIOS video services
// the program uses (mode, cursor position and shape, window scroll). Rows and columns here are
// 0-based, as the BIOS counts them.
#pragma once

#include <cstdint>

namespace td {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
inline constexpr int kVideoBytes = kScreenRows * kScreenCols * 2;

struct VideoHardware {
    uint8_t memory[kVideoBytes];  // character, attribute, character, attribute, ...
    int mode;                     // BIOS video mode: 2, 3, or 7 on the monochrome adapter
    bool monochrome_adapter;      // the adapter only has mode 7
    int cursor_row, cursor_col;   // 0-based
    int cursor_start, cursor_end; // scan lines; a start of 20h or more hides the cursor
    uint32_t generation;          // bumped by every change, so a renderer knows when to draw
};

extern VideoHardware video_hw;

// Powers the adapter on: colour (mode 3) or monochrome (mode 7), screen blank with 07h.
void video_hw_reset(bool monochrome);

// INT 10h 0Fh and 00h. Setting a mode clears the screen; the monochrome adapter keeps mode 7.
int bios_get_video_mode();
void bios_set_video_mode(int mode);
// INT 10h 02h, page 0.
void bios_set_cursor_position(int row, int col);
// INT 10h 01h.
void bios_set_cursor_shape(int start_line, int end_line);
// INT 10h 06h (up) and 07h (down): scrolls the window by `lines`; 0 blanks it. Lines that come in
// are blanks with `fill_attribute`.
void bios_scroll_window(bool up, int top, int left, int bottom, int right, int lines,
                        uint8_t fill_attribute);

// Marks video memory as changed after a direct write into `memory`.
inline void video_hw_touch() { ++video_hw.generation; }

}  // namespace td
