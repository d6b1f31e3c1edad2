/*
 * Keeps the text screen as bytes in one shared video_hw and changes it as the BIOS calls would.
 * Cursor positions and scroll windows are clamped to the screen before use, and each service that
 * changes something ends with video_hw_touch, so a renderer can compare generation to see whether
 * to draw.
 */
#include "pc/video_memory.h"

#include <algorithm>

namespace td {

VideoHardware video_hw;

namespace {

// Both ends are inclusive and unchecked, so callers pass values already on the screen. Row 1,
// column 2 lands at byte (80 + 2) * 2 = 164, its attribute at 165.
void blank_cells(int top, int left, int bottom, int right, uint8_t attribute) {
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            video_hw.memory[(r * kScreenCols + c) * 2] = ' ';
            video_hw.memory[(r * kScreenCols + c) * 2 + 1] = attribute;
        }
    }
}

}  // namespace

// generation is counted on, not zeroed, so a reset also shows as a change.
void video_hw_reset(bool monochrome) {
    video_hw.monochrome_adapter = monochrome;
    video_hw.mode = monochrome ? 7 : 3;
    video_hw.cursor_row = 0;
    video_hw.cursor_col = 0;
    video_hw.cursor_start = monochrome ? 11 : 6;
    video_hw.cursor_end = monochrome ? 12 : 7;
    blank_cells(0, 0, kScreenRows - 1, kScreenCols - 1, 0x07);
    video_hw_touch();
}

int bios_get_video_mode() { return video_hw.mode; }

void bios_set_video_mode(int mode) {
    if (!video_hw.monochrome_adapter && mode != 7) video_hw.mode = mode;
    blank_cells(0, 0, kScreenRows - 1, kScreenCols - 1, 0x07);
    video_hw_touch();
}

void bios_set_cursor_position(int row, int col) {
    video_hw.cursor_row = std::clamp(row, 0, kScreenRows - 1);
    video_hw.cursor_col = std::clamp(col, 0, kScreenCols - 1);
    video_hw_touch();
}

void bios_set_cursor_shape(int start_line, int end_line) {
    video_hw.cursor_start = start_line;
    video_hw.cursor_end = end_line;
    video_hw_touch();
}

void bios_scroll_window(bool up, int top, int left, int bottom, int right, int lines,
                        uint8_t fill_attribute) {
    top = std::clamp(top, 0, kScreenRows - 1);
    bottom = std::clamp(bottom, 0, kScreenRows - 1);
    left = std::clamp(left, 0, kScreenCols - 1);
    right = std::clamp(right, 0, kScreenCols - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) {
        blank_cells(top, left, bottom, right, fill_attribute);
        video_hw_touch();
        return;
    }
    const int width_bytes = (right - left + 1) * 2;
    if (up) {
        for (int r = top; r + lines <= bottom; ++r) {
            std::copy_n(&video_hw.memory[((r + lines) * kScreenCols + left) * 2], width_bytes,
                        &video_hw.memory[(r * kScreenCols + left) * 2]);
        }
        blank_cells(bottom - lines + 1, left, bottom, right, fill_attribute);
    } else {
        // Runs from the bottom up for the same reason: rows 4, 3, 2 take 2, 1, 0, then rows 0-1
        // are blanked.
        for (int r = bottom; r - lines >= top; --r) {
            std::copy_n(&video_hw.memory[((r - lines) * kScreenCols + left) * 2], width_bytes,
                        &video_hw.memory[(r * kScreenCols + left) * 2]);
        }
        blank_cells(top, left, top + lines - 1, right, fill_attribute);
    }
    video_hw_touch();
}

}  // namespace td
