/*
 * Draws the status box on rows 21 to 23 in each of the four languages and checks its labels, frame
 * and attributes cell by cell. draw_status_box takes the language from settings, so that is set
 * before each call.
 */
#include "screen/status_box.h"

#include <gtest/gtest.h>

#include "state/settings.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::attribute_at;
using test::screen_text;

using StatusBox = test::ScreenFixture;

TEST_F(StatusBox, LabelsOnTheFrameLinesInEachLanguage) {
    struct Case {
        int language;
        const char* location;
        const char* help;
    } cases[] = {
        {0, "┌─Cargo─Bay─Location:──", "└─?─for─Help──"},
        {1, "┌─Drive─and─Directory:──", "└─?─for─Help──"},
        {2, "┌─Le─Lecteur─et─le─Répertoire:──", "└─?─pour─Assistance──"},
        {3, "┌─Laufwerk-und-Verzeichnis:──", "└─?-fuer-Hilfe──"},
    };
    // The screen is not cleared between the cases, so each draw also has to cover the labels of
    // the language before, such as the longer French ones before the German.
    for (const Case& c : cases) {
        settings.display_language = static_cast<int16_t>(c.language);
        draw_status_box();
        const std::string location = c.location, help = c.help;
        // Compare cell by cell from column 5; each frame character is 3 bytes of UTF-8.
        EXPECT_EQ(location, screen_text(21, 5, static_cast<int>(test::to_cp437(location).size())))
            << c.language;
        EXPECT_EQ(help, screen_text(23, 5, static_cast<int>(test::to_cp437(help).size())))
            << c.language;
        // Column 7 holds the first character of either label, behind the corner and one line
        // character.
        EXPECT_EQ(0x1E, attribute_at(21, 7));
        EXPECT_EQ(0x1E, attribute_at(23, 7));
    }
}

TEST_F(StatusBox, FrameAndCaptionStayInsideColumns5To74) {
    for (int language = 0; language < 4; ++language) {
        settings.display_language = static_cast<int16_t>(language);
        draw_status_box();
        EXPECT_EQ("┐", screen_text(21, 74, 1));
        EXPECT_EQ("│", screen_text(22, 74, 1));
        EXPECT_EQ("┘", screen_text(23, 74, 1));
        EXPECT_EQ("─", screen_text(23, 73, 1)) << "the caption ends before the corner";
        EXPECT_EQ("td", screen_text(23, 30, 2));
        EXPECT_EQ(0x1E, attribute_at(23, 30));
        // 0x11 has the same colour in both halves, so text left with it would be invisible.
        EXPECT_EQ(0x11, attribute_at(22, 6));  // the inside is blanked (the path field is 7-72)
    }
}

}  // namespace
}  // namespace td
