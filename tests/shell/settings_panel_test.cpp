/*
 * Draws the settings panel, or parts of it, on the test screen and compares the cells, characters
 * and colour attributes, with what settings, language and ports call for. The fixture resets ports
 * and menus before each test and lists six ports in the BIOS data area. A test then changes shared
 * globals such as settings, link_kind or macro, calls a draw function and reads the cells back.
 * Some draw again over the earlier result, so leftovers of a longer text would show. Positions are
 * absolute: the panel covers rows 5 to 20 and columns 46 to 80.
 */
#include "shell/settings_panel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "keys/macro.h"
#include "link/ports.h"
#include "menus/menu.h"
#include "pc/bios_ports.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "state/language.h"
#include "state/settings.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::attribute_at;
using test::char_at;
using test::screen_text;

class SettingsPanelTest : public test::ScreenFixture {
  protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        reset_ports();
        reset_menus();
        // The ports must be listed before anything is drawn, because the port line says "Not
        // Available" instead of a speed for a port whose word is 0.
        list_ports(true);
    }
    void TearDown() override {
        // The recording test ends with macro.recording still true, and the last PortLine case
        // leaves the BIOS words at 0, so both are reset here for the next test.
        macro_reset();
        reset_ports();
        reset_bios_ports();
        ScreenFixture::TearDown();
        reset_menus();
    }
    static std::string panel_row(int row) { return screen_text(row, 46, 35); }
    // COM1-COM3 and LPT1-LPT3 in the BIOS data area, or none of them.
    static void list_ports(bool listed) {
        for (int n = 0; n < 3; ++n) {
            // Each entry is a 16-bit word: COM at offsets 0, 2 and 4, LPT at 8, 10 and 12. For n =
            // 2 the offsets are 4 and 12.
            bios_set_data_word(static_cast<uint16_t>(2 * n), listed ? kComBase[n] : 0);
            bios_set_data_word(static_cast<uint16_t>(8 + 2 * n), listed ? kLptBase[n] : 0);
        }
    }
};

TEST_F(SettingsPanelTest, WholePanelWithTheBuiltInSettings) {
    set_display_language(kThemedEnglish);
    draw_settings_panel();
    const char* const expected[] = {
        "┌─Flight─Plan────────On───Off─────┐", "│  Auto               ▀           │",
        "│  Dups                    ▀      │", "│  Fast               ▀           │",
        "│  Record                  ▀      │", "│  Trace                   ▀      │",
        "├─Send─Options─────        ▀    ──┤", "│  Mod                X           │",
        "│  Update             X           │", "│  Hidden             X           │",
        "│  Directory          X           │", "│  Wildcard       *.*             │",
        "│  Range          >= 01-01-1980   │", "├─────────────────────────────────┤",
        "│ Warp Speed on LPT1 (IBM)        │", "└─────────────────────────────────┘",
    };
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], panel_row(5 + i)) << "row " << 5 + i;
    // These cells are samples: the two headings and the rule above the port line have the title
    // colour, a label and the port text the normal one.
    EXPECT_EQ(attribute_of(AttributeRole::Title), attribute_at(5, 48));
    EXPECT_EQ(attribute_of(AttributeRole::Title), attribute_at(11, 48));
    EXPECT_EQ(attribute_of(AttributeRole::Title), attribute_at(18, 50));
    EXPECT_EQ(attribute_of(AttributeRole::Normal), attribute_at(6, 49));
    EXPECT_EQ(attribute_of(AttributeRole::Normal), attribute_at(19, 48));
}

TEST_F(SettingsPanelTest, HeadingsAndLabelsFollowTheLanguage) {
    set_display_language(kFrench);
    draw_settings_panel();
    EXPECT_EQ("┌─Options─────────Actif───Inactif─┐", panel_row(5));  // falls back to plain English
    EXPECT_EQ("├─Options─à─Envoyer        ▀    ──┤", panel_row(11));
    EXPECT_EQ("│  Double", screen_text(7, 46, 9));
    set_display_language(kGerman);
    // German is drawn straight over the French panel, so "Aus" and its border dashes must cover
    // all of "Inactif". In each language the first heading ends at column 68 and the second starts
    // at column 72, next to their marks.
    draw_settings_panel();
    EXPECT_EQ("┌─Optionen───────────An───Aus─────┐", panel_row(5));
    EXPECT_EQ("│  DOS-Wildcards  *.*", screen_text(16, 46, 21));
}

// Port indexes 0 to 2 are LPT1 to LPT3 and 3 to 5 are COM1 to COM3, so index 4 reads COM2. Divisor
// 12 gives 115,200 / 12 = 9,600, but divisor 2 is shown as 56,000, not the quotient 57,600, so
// plain division would fail that case.
TEST_F(SettingsPanelTest, PortLine) {
    struct Case {
        int language;
        int16_t kind;
        int16_t port_index;
        int16_t divisor;
        int16_t parallel_type;
        bool listed;
        const char* expected;  // 32 cells from column 48
    } cases[] = {
        {kThemedEnglish, kParallelLink, 0, 1, 1, true, "Warp Speed on LPT1 (IBM)"},
        {kFrench, kSerialLink, 4, 12, 1, true, "9,600 baud sur COM2 "},
        {kPlainEnglish, kParallelLink, 2, 1, 0, true, "Warp Speed on LPT3 (QUADRAM)"},
        {kGerman, kParallelLink, 1, 1, 1, true, "Ultra schnell an LPT2 (IBM)"},
        {kGerman, kSerialLink, 3, 2, 1, true, "56,000 baud an COM1 "},
        {kPlainEnglish, kSerialLink, 5, 7, 1, true, "115,200 baud on COM3 "},  // unknown divisor
        // A port that is not there is not given a speed it would go at.
        {kThemedEnglish, kParallelLink, 0, 1, 1, false, "LPT1 Not Available"},
        {kPlainEnglish, kSerialLink, 3, 12, 1, false, "COM1 Not Available"},
        {kFrench, kSerialLink, 5, 1, 1, false, "COM3 Non Disponible"},
        {kGerman, kParallelLink, 2, 1, 0, false, "LPT3 nicht benutzbar"},
    };
    for (const Case& c : cases) {
        set_display_language(c.language);
        list_ports(c.listed);
        link_kind = c.kind;
        settings.port_index = c.port_index;
        settings.baud_divisor = c.divisor;
        settings.parallel_type = c.parallel_type;
        // Fills the 32 cells with another character and colour first, so a cell that
        // draw_port_line leaves alone shows up as "#" or in the Field attribute.
        put_text(19, 48, "################################", AttributeRole::Field);
        draw_port_line();
        std::string expected = c.expected;
        // The rest of the line must be blanked: "COM1 Not Available" has 18 characters, so 14
        // spaces are expected after it.
        expected.resize(32, ' ');
        EXPECT_EQ(expected, screen_text(19, 48, 32)) << c.expected;
        EXPECT_TRUE(test::attributes_are(19, 48, 32, attribute_of(AttributeRole::Normal)));
    }
}

TEST_F(SettingsPanelTest, SendOptionsNotInForceShowAnXInTheTitleColour) {
    draw_settings_panel();
    const uint8_t title = attribute_of(AttributeRole::Title);
    // Off: Mod is set, so its X stands under "On"; the values are in the title colour.
    EXPECT_EQ('X', char_at(12, 68));
    EXPECT_EQ(title, attribute_at(12, 68));
    EXPECT_EQ(' ', char_at(12, 73));
    EXPECT_TRUE(test::attributes_are(16, 64, 3, title));
    // The range is checked in two pieces, the relation at columns 64 and 65 and the date from
    // column 67; the gap at column 66 is not checked.
    EXPECT_TRUE(test::attributes_are(17, 64, 2, title));
    EXPECT_TRUE(test::attributes_are(17, 67, 10, title));

    settings.send_options_on = 1;
    settings.modified_only = 0;
    settings.hidden_mask = kHiddenOff;
    draw_send_option_rows();
    const uint8_t normal = attribute_of(AttributeRole::Normal);
    // 0xDF is the upper half block in the PC character set, which screen_text gives as "▀" and
    // char_at as the raw code.
    EXPECT_EQ(0xDF, char_at(11, 68));
    EXPECT_EQ(attribute_of(AttributeRole::OnMark), attribute_at(11, 68));
    EXPECT_EQ(' ', char_at(12, 68));
    EXPECT_EQ(0xDF, char_at(12, 73));
    EXPECT_EQ(attribute_of(AttributeRole::OffMark), attribute_at(12, 73));
    EXPECT_EQ(0xDF, char_at(13, 68));  // Update on
    EXPECT_EQ(0xDF, char_at(14, 73));  // Hidden 16 is off
    EXPECT_TRUE(test::attributes_are(16, 64, 3, normal));
    EXPECT_TRUE(test::attributes_are(17, 67, 10, normal));

    settings.hidden_mask = kHiddenOn;
    settings.date_relation = 5;
    std::snprintf(settings.wildcard_pattern, sizeof settings.wildcard_pattern, "A");
    draw_send_option_rows();
    EXPECT_EQ(0xDF, char_at(14, 68));
    EXPECT_EQ("A   ", screen_text(16, 64, 4));  // the longer pattern before it is gone
    // The one-character relation is padded to the width of ">=", so the date stays at column 67
    // and the old second character is cleared.
    EXPECT_EQ("=  01-01-1980", screen_text(17, 64, 13));
}

TEST_F(SettingsPanelTest, RecordRowFollowsTheRecording) {
    draw_settings_panel();
    EXPECT_EQ(0xDF, char_at(9, 73));
    macro.recording = true;
    // Only these rows are redrawn, so the call itself must also blank the earlier mark under
    // "Off".
    draw_video_macro_rows();
    EXPECT_EQ(0xDF, char_at(9, 68));
    EXPECT_EQ(' ', char_at(9, 73));
}

}  // namespace
}  // namespace td
