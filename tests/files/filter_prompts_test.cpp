// The prompts that set the wildcard pattern, the filter date and the date relation.
#include <gtest/gtest.h>

#include <cstring>

#include "files/files_fixture.h"
#include "files/filters.h"
#include "keys/keys.h"
#include "state/settings.h"

namespace td {
namespace {

using test::FakeHost;

class FilterPrompts : public test::FilesFixture {};

TEST_F(FilterPrompts, DateErrorsAskAgainAndEscAtTheRelationKeepsTheNewDate) {
    FakeHost host;
    // Each error reopens the prompt on the text as typed; Home and Ctrl+End clear it.
    for (const char* text : {"02-29-2100", "13-01-1990", "02-29-1999"}) {
        host.extended(kScanHome).extended(kScanCtrlEnd).text(text).key(kKeyEnter);
    }
    host.extended(kScanHome).extended(kScanCtrlEnd).text("02-29-2000").key(kKeyEnter);
    host.key(kKeyEsc);  // the relation prompt that follows
    settings.date_relation = 4;
    enter_filter_date();
    EXPECT_EQ(3, host.beeps());
    EXPECT_EQ(2, settings.filter_month);
    EXPECT_EQ(29, settings.filter_day);
    EXPECT_EQ(2000, settings.filter_year);
    EXPECT_STREQ("02-29-2000", filter_date_text);
    EXPECT_EQ((2000 - 1980) * 512 + 2 * 32 + 29, packed_filter_date);
    EXPECT_EQ(4, settings.date_relation);
}

TEST_F(FilterPrompts, RelationAndPatternPrompts) {
    FakeHost host;
    host.extended(kScanHome).extended(kScanCtrlEnd).text("=>").key(kKeyEnter);
    host.extended(kScanHome).extended(kScanCtrlEnd).text("<=").key(kKeyEnter);
    enter_relation();
    EXPECT_EQ(1, host.beeps());
    EXPECT_EQ(3, settings.date_relation);

    FakeHost cancel;
    cancel.text("XYZ").key(kKeyEsc);
    enter_filter_date();
    EXPECT_EQ(1980, settings.filter_year);

    FakeHost pattern;
    pattern.extended(kScanHome).extended(kScanCtrlEnd).text("a*.t?t").key(kKeyEnter);
    enter_wildcard();
    EXPECT_STREQ("A*.T?T", settings.wildcard_pattern);
    EXPECT_STREQ("A???????", pattern_name);
    EXPECT_STREQ("T?T", pattern_ext);
}

// A program file may carry the pattern field without its NUL (the settings block is the last
// thing read, so a read past it leaves the object): both readers stop at 12 characters.
TEST_F(FilterPrompts, APatternFieldWithoutItsNulIsReadToTwelveCharacters) {
    std::memcpy(settings.wildcard_pattern, "ABCDEFGH.TXTZ", sizeof settings.wildcard_pattern);
    prepare_wildcard();
    EXPECT_STREQ("ABCDEFGH", pattern_name);
    EXPECT_STREQ("TXT", pattern_ext);

    FakeHost host;
    host.key(kKeyEnter);
    enter_wildcard();
    EXPECT_STREQ("ABCDEFGH.TXT", settings.wildcard_pattern);
}

}  // namespace
}  // namespace td
