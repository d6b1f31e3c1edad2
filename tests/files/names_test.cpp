/*
 * Tables of inputs and expected results for the check on typed file names and for the shortened
 * free space figure.
 */
#include <gtest/gtest.h>

#include "files/file_ops.h"

namespace td {
namespace {

// Lower case is refused, so names must be in capitals before the check. The row of punctuation
// marks fails on length, with five characters after the dot. Empty text passes.
TEST(ValidDosName, EightThreeRules) {
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"README", 1},
        {"README.TXT", 1},
        {"ABCDEFGH.XYZ", 1},
        {"A.B", 1},
        {"A.", 1},
        {"", 1},
        {"!#$%&'().-@^_`", 0},
        {"{}~", 1},
        {"READ.ME.TXT", 0},
        {"ABCDEFGHI", 0},
        {"A.TEXT", 0},
        {".PROFILE", 0},
        {"C:X", 0},
        {"A\\B", 0},
        {"ABCDEFGHI.TX", 0},
        {"a.txt", 0},
        {"A B", 0},
        {"A*", 0},
        {"A?", 0},
        {"A+B", 0},
        {"\x82T\xC9", 0},
        {"A/B", 0},
        {"A\"B", 0},
        {"A|B", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, valid_dos_name(c.text)) << c.text;
}

// Up to ten digits stay in bytes; beyond that at most nine digits and a unit remain, rounded down:
// 1024 * 10^9 bytes would need ten digits in K and becomes 976562M.
TEST(FreeFigure, FitsTenCellsOnAnyDisk) {
    struct Case {
        uint64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0"},
        {2147483648ULL, "2147483648"},
        {9999999999ULL, "9999999999"},
        {10000000000ULL, "9765625K"},
        {1024ULL * 999999999ULL + 1023, "999999999K"},
        {1024ULL * 1000000000ULL, "976562M"},
        {0xFFFFFFFFFFFFFFFFULL, "16777215T"},
    };
    for (const Case& c : cases) {
        char out[12];
        format_free_figure(c.bytes, out);
        EXPECT_STREQ(c.shown, out) << c.bytes;
    }
}

}  // namespace
}  // namespace td
