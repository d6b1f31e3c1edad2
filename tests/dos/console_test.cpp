#include <gtest/gtest.h>

#include "dos/dos.h"
#include "pc/video_memory.h"

namespace td {
namespace {

char cell(int row, int col) {
    return static_cast<char>(video_hw.memory[(row * 80 + col) * 2]);
}

TEST(ConsoleOutput, WritesAtTheCursorAndScrollsAtTheBottom) {
    video_hw_reset(false);
    bios_set_cursor_position(23, 78);
    for (const char c : std::string("ab\r\nTandrel"))
        dos_console_output(c);
    // "ab" wraps from column 79 to the last row; CR LF then scrolls the screen up by one.
    EXPECT_EQ('a', cell(22, 78));
    EXPECT_EQ('b', cell(22, 79));
    EXPECT_EQ('T', cell(24, 0));
    EXPECT_EQ('l', cell(24, 6));
    EXPECT_EQ(24, video_hw.cursor_row);
    EXPECT_EQ(7, video_hw.cursor_col);
}

}  // namespace
}  // namespace td
