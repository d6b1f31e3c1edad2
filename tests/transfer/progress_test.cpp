// The send and receive screens: where labels, values and the elapsed time stand.
#include "frontend/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/video_memory.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/test_transfer.h"

namespace td {
namespace {

// Draws the send and receive screens into video memory and reads the cells back by row and column.
// Each test starts from reset settings and video, opens a screen with begin_screen, feeds it
// values, and compares characters and attributes. The settings, the video memory and the last
// transfer and display live outside the fixture, so order matters: language first, then
// begin_screen, then the values.
class ProgressScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        // The send test leaves the display language at German, while the receive test expects
        // English labels without choosing a language.
        reset_settings();
        reset_screen();
        video_hw_reset(false);
        video_init();
    }

    static uint8_t char_at(int row, int col) {
        // Rows and columns count from 1, and a cell takes two bytes, character then attribute: row
        // 1, column 3 has its character at byte 4 and its attribute at byte 5.
        return video_hw.memory[((row - 1) * kScreenCols + (col - 1)) * 2];
    }
    static uint8_t attr_at(int row, int col) {
        return video_hw.memory[((row - 1) * kScreenCols + (col - 1)) * 2 + 1];
    }
    static std::string text_at(int row, int col, int length) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text += static_cast<char>(char_at(row, col + i));
        return text;
    }
};

TEST_F(ProgressScreen, SendScreenFollowsTheLongestLabel) {
    struct Case {
        int language;
        int v;
    } const cases[] = {{kThemedEnglish, 18}, {kFrench, 30}, {kGerman, 24}};
    for (const Case& c : cases) {
        video_hw_reset(false);
        video_init();
        settings.display_language = static_cast<int16_t>(c.language);
        begin_screen(true, nullptr);
        // Thirteen columns of value, then the border: a value at column 18 may fill 18 to 30, and
        // the corner stands at 31.
        const int right = c.v + 13;
        EXPECT_EQ(0xBF, char_at(6, right)) << c.language;  // top-right corners of both boxes
        EXPECT_EQ(0xBF, char_at(12, right)) << c.language;
        EXPECT_EQ(0xD9, char_at(16, right)) << c.language;
        EXPECT_EQ(attribute_of(AttributeRole::Title), attr_at(7, 4));
        EXPECT_EQ(attribute_of(AttributeRole::Blink), attr_at(25, 5));
        EXPECT_TRUE(message_row_used);

        count_sent(12, 3, 1234567);
        EXPECT_EQ("12       ", text_at(13, c.v, 9));
        EXPECT_EQ("3        ", text_at(14, c.v, 9));
        EXPECT_EQ("1234567  ", text_at(15, c.v, 9));
        EXPECT_EQ(attribute_of(AttributeRole::Normal), attr_at(13, c.v));

        // Equal start and end make the elapsed time exactly zero, so its text can be compared
        // whole.
        last_transfer().ended = last_transfer().started;
        last_display().elapsed(last_transfer());
        EXPECT_EQ("  0:00:00.00 ", text_at(18, c.v - 5, 13));
        EXPECT_EQ(attribute_of(AttributeRole::Field), attr_at(18, c.v - 5));
    }
    // German was the last case, so its labels are still on the screen.
    EXPECT_EQ("Uebrige Datei(en)", text_at(13, 4, 17));
}

TEST_F(ProgressScreen, ReceiveScreenAndItsRows) {
    begin_screen(false, nullptr);
    EXPECT_EQ(22, last_display().value_column());
    EXPECT_EQ(0xBF, char_at(6, 35));
    EXPECT_EQ(0xD9, char_at(15, 35));
    EXPECT_EQ("File(s) Received", text_at(13, 4, 16));
    EXPECT_EQ("Bytes Received", text_at(14, 4, 14));
    EXPECT_EQ("Waiting for Remote Connection...", text_at(25, 5, 32));

    last_display().file_named(last_transfer(), "LONGNAME.TXT");
    // The shorter name must blank the nine characters left over from the longer one.
    last_display().file_named(last_transfer(), "A.B");
    EXPECT_EQ("A.B          ", text_at(7, 22, 13));
    // Row 8 going back from seven digits to 0 leaves no digit of the old value.
    last_transfer().receive.file.bytes = 1234567;
    last_display().file_bytes(last_transfer());
    last_transfer().receive.file.bytes = 0;
    last_display().file_bytes(last_transfer());
    EXPECT_EQ("0        ", text_at(8, 22, 9));

    // The two calls add up: 2 + 1 files and 5000 + 1 bytes.
    count_received(2, 5000);
    count_received(1, 1);
    EXPECT_EQ("3        ", text_at(13, 22, 9));
    EXPECT_EQ("5001     ", text_at(14, 22, 9));
    last_display().elapsed(last_transfer());
    EXPECT_EQ(attribute_of(AttributeRole::Field), attr_at(18, 17));
}

}  // namespace
}  // namespace td
