// The receiver's checks of what the other machine sends, and the arithmetic of both sides.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/progress.h"
#include "transfer/receive.h"

namespace td {
namespace {

// A header's 13-byte name field from a text (no NUL when `terminated` is false).
struct NameField {
    // Twelve characters of an 8.3 name plus its NUL: "12345678.123" is the longest name in the
    // table that passes, and it fills bytes 0 to 11.
    char bytes[13];
    NameField(const char* text, bool terminated = true) {
        // The fill comes before the copy, so whatever the text doesn't reach stays NUL, or 'A'
        // when no terminator is wanted.
        std::memset(bytes, terminated ? 0 : 'A', sizeof bytes);
        // The copy is cut at 13 bytes, so a text of 13 characters or more leaves no NUL even with
        // `terminated` true.
        std::memcpy(bytes, text, std::min(std::strlen(text), sizeof bytes));
    }
};

// Control characters and spaces are refused, while bytes from 7Fh up pass. The literal with \x01
// is split in two because a hex escape takes every hex digit after it: unsplit, the B would become
// part of the number.
TEST(IncomingName, OnlyPlainDosNamesPass) {
    struct Case {
        const char* name;
        bool valid;
    } const cases[] = {
        {"README", true},
        {"README.TXT", true},
        {"A.B", true},
        {"12345678.123", true},
        {"readme.txt", true},
        {"\x80\xE9T\xE9.DOC", true},
        {"", false},
        {"..\\X", false},
        {"A/B", false},
        {"A\\B", false},
        {"C:X", false},
        {"..", false},
        {".", false},
        {".PROFILE", false},
        {"A\x01"
         "B",
         false},
        {"A\x7F", true},  // 7Fh is a FAT name character
        {"A B", false},
        {"123456789", false},
        {"A.TEXT", false},
        {"A.B.C", false},
        {"NAME.", false},
        {"*.*", false},
        {"A?", false},
        {"A|B", false},
    };
    for (const Case& c : cases) {
        const NameField field(c.name);
        EXPECT_EQ(c.valid, valid_incoming_name(field.bytes, sizeof field.bytes)) << c.name;
    }
    // Thirteen letters cover the whole field, so the size argument is the only thing that tells
    // the check where to stop.
    const NameField unterminated("ABCDEFGHIJKLM", false);
    EXPECT_FALSE(valid_incoming_name(unterminated.bytes, sizeof unterminated.bytes));
}

// An empty record and a bare drive pass, but whatever follows the colon must start with a
// backslash: "C:\SUB" is valid, "C:SUB" is not.
TEST(DirectoryRecordCheck, OnlySafeDosPathsPass) {
    struct Case {
        const char* record;
        bool valid;
    } const cases[] = {
        {"C:\\", true},
        {"C:", true},
        {"", true},
        {"C:\\SUB", true},
        {"D:\\SUB\\DEEP.DIR\\X", true},
        {"C:\\SUB\\", true},
        {"C:\\..", false},
        {"C:\\SUB\\..\\..\\ETC", false},
        {"C:\\.", false},
        {"/etc/passwd", false},
        {"C:/ETC", false},
        {"C:\\ETC/PASSWD", false},
        {"C:\\ABCDEFGHIJ", false},
        {"C:\\A.LONG", false},
        {"C:\\A:B", false},
        {"C:SUB", false},
        {"1:\\SUB", false},
        {"C:\\SUB\x05", false},
    };
    for (const Case& c : cases) {
        char record[65] = {};
        // At most 64 characters are copied into the zeroed 65 bytes, so the last one stays NUL.
        std::strncpy(record, c.record, sizeof record - 1);
        EXPECT_EQ(c.valid, valid_directory_record(record, sizeof record)) << c.record;
    }
    // "A:\" and 62 letters with no NUL anywhere: the start is well formed, but the record never
    // ends within its size.
    char full[65];
    std::memset(full, 'A', sizeof full);
    full[1] = ':';
    full[2] = '\\';
    EXPECT_FALSE(valid_directory_record(full, sizeof full));
}

TEST(Clusters, RoundUp) {
    EXPECT_EQ(0u, clusters_for(0, 4096));
    EXPECT_EQ(1u, clusters_for(1, 4096));
    EXPECT_EQ(1u, clusters_for(4096, 4096));
    EXPECT_EQ(2u, clusters_for(4097, 4096));
    // Rounding up by adding 4095 in 32 bits would wrap to 4094 and give 0 clusters; the right
    // answer is 2^20.
    EXPECT_EQ(1048576u, clusters_for(0xFFFFFFFFu, 4096));
}

ClockReading reading(int year, int month, int day, int h, int m, int s, int cs) {
    // Zeroed first, so a field not set below has a known value.
    ClockReading r{};
    r.date.year = static_cast<uint16_t>(year);
    r.date.month = static_cast<uint8_t>(month);
    r.date.day = static_cast<uint8_t>(day);
    r.time.hour = static_cast<uint8_t>(h);
    r.time.minute = static_cast<uint8_t>(m);
    r.time.second = static_cast<uint8_t>(s);
    r.time.hundredths = static_cast<uint8_t>(cs);
    return r;
}

// In the first case 20 - 50 hundredths borrows a second and gives 70, then 0 - 1 - 59 seconds
// borrows a minute and gives 0. Hours don't wrap at 24: from 23:00 on 28 February 2024 to 01:00 on
// 1 March is 1 + 24 + 1 = 26.
TEST(ElapsedTime, BorrowsAndCrossesMidnight) {
    struct Case {
        ClockReading start, end;
        ElapsedTime want;
    } const cases[] = {
        // Every field borrows from the next.
        {reading(2024, 5, 1, 10, 0, 59, 50), reading(2024, 5, 1, 10, 1, 0, 20), {0, 0, 0, 70}},
        {reading(2024, 5, 1, 9, 59, 59, 99), reading(2024, 5, 1, 11, 0, 0, 0), {1, 0, 0, 1}},
        // Past midnight, past the end of a month and of a leap year's February.
        {reading(2024, 5, 1, 23, 59, 30, 0), reading(2024, 5, 2, 0, 0, 10, 0), {0, 0, 40, 0}},
        {reading(2024, 2, 28, 23, 0, 0, 0), reading(2024, 3, 1, 1, 0, 0, 0), {26, 0, 0, 0}},
        {reading(2023, 12, 31, 22, 30, 0, 0), reading(2024, 1, 1, 0, 15, 0, 0), {1, 45, 0, 0}},
        // A clock set back shows no time rather than a negative one.
        {reading(2024, 5, 1, 10, 0, 0, 0), reading(2024, 5, 1, 9, 0, 0, 0), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ElapsedTime got = elapsed_between(c.start, c.end);
        EXPECT_EQ(c.want.hours, got.hours);
        EXPECT_EQ(c.want.minutes, got.minutes);
        EXPECT_EQ(c.want.seconds, got.seconds);
        EXPECT_EQ(c.want.hundredths, got.hundredths);
    }
}

TEST(ValueColumn, PerScreenAndLanguage) {
    // Themed English, plain English (falls back), French, German.
    const int send[] = {18, 18, 30, 24};
    const int receive[] = {22, 22, 29, 29};
    // The index runs over both tables, so a new language needs an entry in each and a higher bound
    // here.
    for (int language = 0; language < 4; ++language) {
        EXPECT_EQ(send[language], send_value_column(language)) << language;
        EXPECT_EQ(receive[language], receive_value_column(language)) << language;
    }
}

}  // namespace
}  // namespace td
