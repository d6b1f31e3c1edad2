/*
 * Runs file entries built in memory through the send filters and checks which end up marked,
 * without a drive or a screen. The pattern, date and switches live in the global settings, so the
 * helpers store a value there and at once prepare the form derived from it; setting a field alone
 * would leave the old derived value in place. The last tests check the step before that, where
 * typed dates and relations are turned into numbers or refused.
 */
#include "files/filters.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dos/dos.h"
#include "files/file_list.h"
#include "screen/error_line.h"
#include "state/settings.h"

namespace td {
namespace {

class Filters : public ::testing::Test {
  protected:
    // Starts with filters that let ordinary files through: any name, any date from the first DOS
    // day on, archive bit ignored. A test then narrows only the stage it is about.
    void SetUp() override {
        reset_settings();
        settings.send_options_on = 1;
        settings.modified_only = 0;
        settings.date_relation = 2;  // >=
        set_date(1, 1, 1980);
        set_pattern("*.*");
    }
    void TearDown() override {
        reset_settings();
        // The derived pattern and date must follow the reset settings, or a later test in the same
        // program would start with the ones left here.
        prepare_send_filters();
    }
    // The field is cleared first so that a short pattern leaves no remains of a longer one behind
    // its NUL.
    static void set_pattern(const char* pattern) {
        std::memset(settings.wildcard_pattern, 0, sizeof settings.wildcard_pattern);
        std::strcpy(settings.wildcard_pattern, pattern);
        prepare_wildcard();
    }
    static void set_date(int month, int day, int year) {
        settings.filter_month = static_cast<int16_t>(month);
        settings.filter_day = static_cast<int16_t>(day);
        settings.filter_year = static_cast<int16_t>(year);
        pack_filter_date();
    }
    // The entry starts unmarked, which matters because a marked one skips the date stage.
    static FileEntry file(const char* name, uint16_t date = pack_dos_date(1995, 6, 1),
                          uint8_t attribute = 0x20) {
        FileEntry e{};
        std::strcpy(e.name, name);
        e.date = date;
        e.attribute = attribute;
        return e;
    }
    // Works on a copy, so the result is the mark alone and the caller's entry keeps its own.
    static int filtered(FileEntry e) {
        apply_send_filters(e);
        return e.mark;
    }
};

TEST_F(Filters, WildcardPatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        int marked;
    } cases[] = {
        {"*.*", "ANY.TXT", 1}, {"*.*", "NOEXT", 1},     {"*", "NOEXT", 1},
        {"*", "ANY.TXT", 0},   {"*.TXT", "A.TXT", 1},   {"*.TXT", "A.TX", 0},
        {"A*", "ABC", 1},      {"A*", "ABC.D", 0},      {"A*.*", "ABC.D", 1},
        {"A*.*", "BA.D", 0},   {"AB.TXT", "AB.TXT", 1}, {"AB.TXT", "ABC.TXT", 0},
        {"A?C.*", "ABC.X", 1}, {"A?C.*", "AC.X", 0},    {"AB*CD", "ABXYZ", 1},
        {"*.T*", "F.TMP", 1},  {"*.T*", "F.DAT", 0},    {"????????.???", "X.Y", 1},
    };
    // Name and extension are compared separately, padded with blanks. "*" has a blank extension
    // and so takes NOEXT but not ANY.TXT, while the question marks of "*.*" match blanks too.
    for (const Case& c : cases) {
        set_pattern(c.pattern);
        EXPECT_EQ(c.marked, filtered(file(c.name))) << c.pattern << " " << c.name;
    }
    // A star fills the rest of its part with question marks and what follows it is dropped, which
    // is why AB*CD marked ABXYZ above.
    set_pattern("AB*CD");
    EXPECT_STREQ("AB??????", pattern_name);
    EXPECT_STREQ("   ", pattern_ext);
}

TEST_F(Filters, DateRelations) {
    const uint16_t day = pack_dos_date(1995, 6, 1);
    // Relations 0 to 5 are >, <, >=, <=, <> and =. Each has one date that passes and one that
    // fails, and one of the two is the filter date itself.
    struct Case {
        int relation;
        uint16_t date;
        int marked;
    } cases[] = {
        {0, pack_dos_date(1995, 6, 2), 1},
        {0, day, 0},
        {1, pack_dos_date(1995, 5, 31), 1},
        {1, day, 0},
        {2, day, 1},
        {2, pack_dos_date(1994, 12, 31), 0},
        {3, day, 1},
        {3, pack_dos_date(1995, 6, 2), 0},
        {4, pack_dos_date(2050, 1, 1), 1},
        {4, day, 0},
        {5, day, 1},
        {5, pack_dos_date(1995, 6, 2), 0},
    };
    set_date(6, 1, 1995);
    for (const Case& c : cases) {
        settings.date_relation = static_cast<int16_t>(c.relation);
        EXPECT_EQ(c.marked, filtered(file("F.TXT", c.date))) << c.relation << " " << c.date;
    }
    // ">=" 01-01-2050 keeps out every file of the eighties and nineties.
    set_date(1, 1, 2050);
    settings.date_relation = 2;
    // The packed filter date is 70 * 512 + 32 + 1 = 35873, above 32767. Compared as signed 16-bit
    // numbers it would be negative, and the 1999 file would pass.
    EXPECT_EQ(0, filtered(file("OLD.TXT", pack_dos_date(1999, 12, 31))));
}

TEST_F(Filters, StagesInOrder) {
    settings.modified_only = 1;
    // 0x21 is archive with read-only, so the file counts as modified; 0x01 lacks the archive bit
    // and does not.
    EXPECT_EQ(1, filtered(file("ARC.TXT", pack_dos_date(1995, 1, 1), 0x21)));
    EXPECT_EQ(0, filtered(file("NOARC.TXT", pack_dos_date(1995, 1, 1), 0x01)));
    // A system file is never marked; options off change nothing.
    EXPECT_EQ(0, filtered(file("IO.SYS", pack_dos_date(1995, 1, 1), 0x27)));
    settings.send_options_on = 0;
    EXPECT_EQ(0, filtered(file("ARC.TXT")));
    settings.send_options_on = 1;
    // A hand-marked file passes the date stage whatever its date; name and archive decide.
    set_date(1, 1, 2050);
    FileEntry marked = file("KEEP.TXT", pack_dos_date(1990, 1, 1), 0x20);
    marked.mark = 1;
    apply_send_filters(marked);
    EXPECT_EQ(1, marked.mark);
    set_pattern("*.DOC");
    // Set again so that this check does not depend on the result of the one before.
    marked.mark = 1;
    apply_send_filters(marked);
    EXPECT_EQ(0, marked.mark);
}

// The first failing part decides the error: 02-29-2100 has a bad day as well, but the year is
// reported. Years run from 1980 to 2099, months and days need two digits, and slashes serve as
// well as dashes.
TEST_F(Filters, DateChecksInOrderOfYearMonthDay) {
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"02-29-2000", 0},
        {"02-29-2100", YearOutOfRange},
        {"02-29-1999", DayOutOfRange},
        {"13-01-1990", MonthOutOfRange},
        {"00-10-1990", MonthOutOfRange},
        {"12-31-2099", 0},
        {"01-01-1979", YearOutOfRange},
        {"04-31-1990", DayOutOfRange},
        {"04-00-1990", DayOutOfRange},
        {"1-1-1990", YearOutOfRange},
        {"", YearOutOfRange},
        {"01/05/1990", 0},
    };
    for (const Case& c : cases) {
        int m = 0, d = 0, y = 0;
        EXPECT_EQ(c.error, check_filter_date(c.text, &m, &d, &y)) << c.text;
    }
}

TEST_F(Filters, RelationTextsAndDateForms) {
    const char* texts[] = {">", "<", ">=", "<=", "<>", "="};
    // The position in this table is the number stored in settings.date_relation. Only the exact
    // text counts, so a reversed sign or a trailing blank gives -1.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(i, find_relation(texts[i]));
    EXPECT_EQ(-1, find_relation("=>"));
    EXPECT_EQ(-1, find_relation(""));
    EXPECT_EQ(-1, find_relation("> "));
    set_date(2, 9, 2001);
    char text[11];
    format_filter_date(text);
    EXPECT_STREQ("02-09-2001", text);
    // 21 * 512 + 2 * 32 + 9 = 10825: year since 1980, month and day in one 16-bit word.
    EXPECT_EQ((2001 - 1980) * 512 + 2 * 32 + 9, packed_filter_date);
}

}  // namespace
}  // namespace td
