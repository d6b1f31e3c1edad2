/*
 * Draws frames and clears areas of the 80 by 25 text screen, then reads characters and attributes
 * back from single cells. Rows and columns count from 1. Checks pair a cell inside the area with
 * one outside it, so a clear that reaches too far fails as well as one that falls short. The area
 * clears also report through global redraw flags, and the message row through its own flag.
 */
#include "screen/boxes.h"

#include <gtest/gtest.h>

#include "screen/video.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::attribute_at;
using test::screen_text;

using Boxes = test::ScreenFixture;

TEST_F(Boxes, ThreeRowBoxBlanksItsInsideAndDrawsTheFrame) {
    put_text(2, 3, "old text that runs out of the box", AttributeRole::Normal);
    draw_box(1, 2, 3, 8, attribute_of(AttributeRole::Frame));
    EXPECT_EQ("┌─────┐", screen_text(1, 2, 7));
    EXPECT_EQ("│     │", screen_text(2, 2, 7));
    EXPECT_EQ("└─────┘", screen_text(3, 2, 7));
    EXPECT_EQ("that", screen_text(2, 12, 4));  // outside the box nothing changes
    EXPECT_EQ(0x1E, attribute_at(1, 2));
    EXPECT_EQ(0x1E, attribute_at(2, 8));
    // The blanked inside takes the frame's background for both colours: frame 0x1E gives 0x11.
    EXPECT_EQ(0x11, attribute_at(2, 3));
}

TEST_F(Boxes, WithColourOffTheFrameIsBrightWhiteAndTheInsideBlack) {
    settings.color_display = 0;
    draw_box(5, 10, 8, 20, 0x1E);
    EXPECT_EQ(0x0F, attribute_at(5, 10));
    EXPECT_EQ(0x0F, attribute_at(8, 20));
    EXPECT_EQ(0x0F, attribute_at(6, 20));
    // The frame stands on columns 10 and 20, so the inside is the 9 cells from 11 to 19.
    EXPECT_TRUE(test::attributes_are(6, 11, 9, 0x07));
    EXPECT_TRUE(test::attributes_are(7, 11, 9, 0x07));
}

TEST_F(Boxes, MessageRowIsBlankedOnlyWhileItHoldsAMessage) {
    put_text(25, 5, "kept", AttributeRole::Normal);
    clear_message_row();
    EXPECT_EQ("kept", screen_text(25, 5, 4));
    // The flag alone decides: the text was there before too, but the first call left it. The clear
    // that blanks the row also lowers the flag.
    message_row_used = true;
    clear_message_row();
    EXPECT_EQ("    ", screen_text(25, 5, 4));
    EXPECT_FALSE(message_row_used);
}

TEST_F(Boxes, AreaClearsBlankTheirCellsAndPostTheirRequests) {
    struct Case {
        void (*clear)();
        int row, column;  // a cell inside the area
        int outside_row, outside_column;
        bool requests;
    } cases[] = {
        {clear_top_rows, 4, 80, 5, 1, true},   {clear_list_area, 20, 44, 20, 45, true},
        {clear_list_area, 1, 80, 2, 45, true}, {clear_hint_row, 4, 1, 3, 1, false},
        {clear_title_row, 1, 80, 2, 1, false}, {clear_progress_area, 20, 45, 21, 1, false},
    };
    for (const Case& c : cases) {
        fill_rect(1, 1, 25, 80, 'x', 0x1F);
        // Lowered for each case, or a request posted by an earlier clear would still count.
        redraw_menu_bar = redraw_file_list = redraw_tree = false;
        c.clear();
        EXPECT_EQ(" ", screen_text(c.row, c.column, 1)) << c.row << "," << c.column;
        EXPECT_EQ(0x07, attribute_at(c.row, c.column));
        EXPECT_EQ("x", screen_text(c.outside_row, c.outside_column, 1));
        EXPECT_EQ(c.requests, redraw_menu_bar && redraw_file_list && redraw_tree);
    }
}

TEST_F(Boxes, ClearFieldUsesTheFieldAttribute) {
    clear_field(22, 7, 66);
    EXPECT_TRUE(test::attributes_are(22, 7, 66, 0x71));
    // 66 cells from column 7 end at column 72, so 73 is the first one untouched.
    EXPECT_EQ(0x07, attribute_at(22, 73));
}

}  // namespace
}  // namespace td
