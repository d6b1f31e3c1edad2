/*
 * Checks the layer that writes text cells and sets up the adapter: mode and attribute choice, text
 * output, retrace waits, cursor shapes and scrolling. video_init works from the adapter and
 * settings.color_display, so video_hw_reset and the settings come before it. The tests without a
 * fixture change the adapter themselves and restore screen and settings by hand at their end.
 */
#include "screen/video.h"

#include <gtest/gtest.h>

#include "pc/io_bus.h"
#include "pc/video_memory.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::attribute_at;
using test::screen_text;

TEST(VideoInit, ChoosesModeSegmentAndAttributeSet) {
    struct Case {
        bool monochrome_adapter;
        int16_t color_display;
        int mode;
        // video_init may write the setting back: in the last case 1 becomes 0.
        int16_t color_after;
        uint16_t segment;
        // There are two attribute sets. A colour adapter with colour switched off shares the
        // second one with the monochrome adapter, but keeps segment 0xB800.
        uint8_t normal, field, on_mark;
    } cases[] = {
        {false, 1, 3, 1, 0xB800, 0x1F, 0x71, 0x12},
        {false, 0, 2, 0, 0xB800, 0x07, 0x70, 0x0F},
        {true, 1, 7, 0, 0xB000, 0x07, 0x70, 0x0F},  // colour asked for, adapter has none
    };
    for (const Case& c : cases) {
        // The resets come first, since resetting the settings after the case's color_display is
        // stored would undo it.
        reset_settings();
        reset_screen();
        video_hw_reset(c.monochrome_adapter);
        settings.color_display = c.color_display;
        redraw_menu_bar = redraw_file_list = redraw_tree = false;
        video_init();
        EXPECT_EQ(c.mode, video_hw.mode);
        EXPECT_EQ(c.color_after, settings.color_display);
        EXPECT_EQ(c.segment, video_segment);
        EXPECT_EQ(c.normal, attribute_of(AttributeRole::Normal));
        EXPECT_EQ(c.field, attribute_of(AttributeRole::Field));
        EXPECT_EQ(c.on_mark, attribute_of(AttributeRole::OnMark));
        EXPECT_TRUE(redraw_menu_bar && redraw_file_list && redraw_tree);
    }
    reset_screen();
    reset_settings();
}

TEST(VideoInit, AgainOnAColourAdapterBlanksTheScreen) {
    reset_settings();
    video_hw_reset(false);
    video_init();
    put_text(10, 10, "left over", AttributeRole::Title);
    // The second video_init changes to the other attribute set; text from before must not survive
    // it.
    settings.color_display = 0;
    video_init();
    EXPECT_EQ("         ", screen_text(10, 10, 9));
    EXPECT_EQ(0x07, attribute_at(10, 10));
    reset_settings();
    reset_screen();
}

using PutText = test::ScreenFixture;

TEST_F(PutText, RunsOnIntoTheNextRowButNeverPastTheLastCell) {
    // Column 80 takes the A, and the B continues in column 1 of row 2.
    put_text(1, 80, "AB", AttributeRole::Title);
    EXPECT_EQ("A", screen_text(1, 80, 1));
    EXPECT_EQ("B", screen_text(2, 1, 1));
    EXPECT_EQ(0x1E, attribute_at(2, 1));

    put_text(25, 79, "XYZW", AttributeRole::Normal);  // the last two bytes have no cell
    EXPECT_EQ("XY", screen_text(25, 79, 2));

    put_text(5, 5, "", AttributeRole::Field);
    // A count of 0 must write nothing; otherwise the '#' and 0x70 would show up in the checks
    // below.
    fill_cells(5, 5, '#', 0x70, 0);
    EXPECT_EQ(" ", screen_text(5, 5, 1));
    EXPECT_EQ(0x07, attribute_at(5, 5));
}

TEST_F(PutText, WritesBytesUnchangedWithTheRoleAttributeAndLeavesTheCursor) {
    set_cursor(3, 4);
    put_text(7, 2,
             "Exp\x82"
             "dition\xC4",
             AttributeRole::Field);
    EXPECT_EQ("Expédition─", screen_text(7, 2, 11));
    EXPECT_TRUE(test::attributes_are(7, 2, 11, 0x71));
    // Row 3, column 4 is 2 and 3 counted from 0: writing text has not moved the cursor.
    EXPECT_EQ(2, video_hw.cursor_row);
    EXPECT_EQ(3, video_hw.cursor_col);
}

// Whether a write of one cell waited for a retrace: the status port's bit 0 alternates on every
// read, and a wait always ends on a read of 1, so after a wait the next read gives 0.
bool write_waited_for_retrace() {
    // Brings the port into a known phase. A first read of 0 means that 1 comes next; a first read
    // of 1 is followed by a 0, which the second read uses up. If the write then does not touch the
    // port, the last read gives 1 and the result is false.
    if ((port_in(0x3DA) & 1) != 0) port_in(0x3DA);  // the next read gives 1
    put_text(1, 1, "x", AttributeRole::Normal);
    return (port_in(0x3DA) & 1) == 0;
}

TEST(Retrace, WaitedForOnlyOnAColourAdapterWithoutFastUpdate) {
    struct Case {
        bool monochrome;
        int16_t skip;
        // Only a skip value of 1 turns the wait off on a colour adapter; 0 and 2 both wait.
        bool waits;
    } cases[] = {{false, 0, true}, {false, 1, false}, {false, 2, true}, {true, 0, false}};
    for (const Case& c : cases) {
        reset_settings();
        reset_screen();
        video_hw_reset(c.monochrome);
        video_init();
        // Stored after video_init, so that the case's value is the one in force during the write.
        skip_retrace = c.skip;
        EXPECT_EQ(c.waits, write_waited_for_retrace()) << c.monochrome << " " << c.skip;
    }
    reset_screen();
    reset_settings();
}

TEST(CursorShapes, FollowTheAdapter) {
    struct Case {
        bool monochrome;
        void (*shape)();
        int start, end;
    } cases[] = {
        {false, cursor_underline, 6, 7},  {false, cursor_half, 4, 7},
        {false, cursor_block, 0, 7},      {false, cursor_hidden, 0x30, 0},
        {true, cursor_underline, 10, 13}, {true, cursor_half, 5, 13},
        {true, cursor_block, 0, 13},      {true, cursor_hidden, 0x30, 0},
    };
    for (const Case& c : cases) {
        reset_settings();
        video_hw_reset(c.monochrome);
        video_init();
        c.shape();
        EXPECT_EQ(c.start, video_hw.cursor_start);
        EXPECT_EQ(c.end, video_hw.cursor_end);
    }
    park_cursor();
    // Counted from 0, so this is row 18, column 1 of the screen.
    EXPECT_EQ(17, video_hw.cursor_row);
    EXPECT_EQ(0, video_hw.cursor_col);
    reset_settings();
    reset_screen();
}

TEST_F(PutText, ScrollBringsInNormalBlanksAndClearScreenUses07) {
    put_text(3, 2, "one", AttributeRole::Title);
    put_text(4, 2, "two", AttributeRole::Title);
    // Moves "two" from row 4 to row 3 and pushes "one" out. The row that comes in gets the Normal
    // attribute, 0x1F, not the 0x1E that the Title text had there.
    scroll_window(3, 2, 4, 10, kScrollUp, 1);
    EXPECT_EQ("two", screen_text(3, 2, 3));
    EXPECT_EQ("   ", screen_text(4, 2, 3));
    EXPECT_EQ(0x1F, attribute_at(4, 2));
    // Scrolling back returns "two" to row 4; "one" is lost.
    scroll_window(3, 2, 4, 10, kScrollDown, 1);
    EXPECT_EQ("two", screen_text(4, 2, 3));
    clear_screen(0x07);
    EXPECT_EQ(std::string(80, ' '), test::screen_line(4));
    EXPECT_EQ(0x07, attribute_at(4, 2));
}

}  // namespace
}  // namespace td
