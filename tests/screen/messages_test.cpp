/*
 * Checks which text a message row gives for the current display language, and that the _cp literal
 * turns UTF-8 source text into code page 437 bytes.
 */
#include "screen/messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "state/settings.h"

namespace td {
namespace {

// An empty column hands over to the one before it: German (3) in the error row finds nothing and
// takes "Erreur" from column 2. If column 0 is reached and empty too, the result is an empty
// string, not a null pointer.
TEST(MessageText, FallsBackOneColumnAtATime) {
    const MessageRow error = {{"Error", nullptr, "Erreur", nullptr}};
    const MessageRow flight = {{"Flight─Plan"_cp, "Options", nullptr, "Optionen"}};
    const MessageRow french_only = {{nullptr, nullptr, "Fr", "De"}};
    struct Case {
        const MessageRow* row;
        int language;
        const char* expected;
    } cases[] = {
        {&error, 1, "Error"},           {&error, 3, "Erreur"}, {&flight, 2, "Options"},
        {&flight, 0, "Flight\xC4Plan"}, {&french_only, 0, ""}, {&french_only, 1, ""},
        {&french_only, 3, "De"},
    };
    for (const Case& c : cases) {
        settings.display_language = static_cast<int16_t>(c.language);
        EXPECT_STREQ(c.expected, message_text(*c.row)) << c.language;
    }
    // No fixture is used here, so the global settings are put back by hand.
    reset_settings();
}

TEST(Cp437Literal, ConvertsAccentsAndLineCharacters) {
    EXPECT_STREQ(
        "Exp\x82"
        "dition",
        "Expédition"_cp);
    EXPECT_STREQ("\xFE Confirm Exit", "■ Confirm Exit"_cp);
    EXPECT_STREQ("\xC3\xC4\xB4\xDF", "├─┤▀"_cp);
    EXPECT_STREQ(
        "Ausl\x99"
        "eschen",
        "AuslÖeschen"_cp);
}

}  // namespace
}  // namespace td
