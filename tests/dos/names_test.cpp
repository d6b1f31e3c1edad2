#include "dos/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace td {
namespace {

TEST(ShortNames, ValidNames) {
    struct Case {
        int no;
        const char* name;
        bool valid;
    } cases[] = {
        {1, "README.TXT", true},   {2, "readme.txt", true},    {3, "A", true},
        {4, "ABCDEFGH.IJK", true}, {5, "ABCDEFGHI", false},    {6, "A.TEXT", false},
        {7, ".PROFILE", false},    {8, "READ.ME.TXT", false},  {9, "NAME.", false},
        {10, "A B", false},        {11, "C:X", false},         {12, "A+B", false},
        {13, "~$%@!.{}_", true},   {14, "caf\xc3\xa9", false}, {15, "", false},
        {16, "A[1]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, is_valid_short_name(c.name)) << c.no;
}

TEST(ShortNames, AliasShape) {
    // Two characters, four base-36 hash characters, "~", a digit, three extension characters.
    std::string a = short_alias("longfilename.markdown", 1);
    ASSERT_EQ(12u, a.size());
    EXPECT_EQ("LO", a.substr(0, 2));
    EXPECT_EQ("~1.MAR", a.substr(6));
    for (char c : a.substr(2, 4))
        EXPECT_TRUE(isdigit(c) || isupper(c)) << a;
    EXPECT_TRUE(is_valid_short_name(a));
    // Leading dots and unusable characters are skipped; too few characters are filled.
    EXPECT_EQ("PR", short_alias(".profile", 1).substr(0, 2));
    EXPECT_EQ("AB", short_alias("a b+c", 1).substr(0, 2));
    EXPECT_EQ("__", short_alias("\xc3\xa9", 1).substr(0, 2));
    EXPECT_EQ(8u, short_alias("x.", 2).size());
    EXPECT_EQ(".TGZ", short_alias("archive.t g z", 1).substr(8));
    // Different names, different hashes (the same prefix must not clash by itself).
    EXPECT_NE(short_alias("longfilename1.txt", 1), short_alias("longfilename2.txt", 1));
}

TEST(ShortNames, ViewUpperCasesValidNamesAndNeverClashes) {
    std::vector<std::string> names = {"readme.txt", "Makefile.am", "a very long name.c",
                                      ".hidden",    "CON",         "x.tar.gz"};
    std::vector<std::string> view = short_name_view(names);
    EXPECT_EQ("README.TXT", view[0]);
    EXPECT_EQ("MAKEFILE.AM", view[1]);
    EXPECT_EQ(short_alias("a very long name.c", 1), view[2]);
    EXPECT_EQ("CON", view[4]);
    EXPECT_EQ(short_alias("x.tar.gz", 1), view[5]);
    EXPECT_EQ(names.size(), std::set<std::string>(view.begin(), view.end()).size());
}

TEST(ShortNames, SameDirectorySameViewInAnyReadOrder) {
    std::vector<std::string> names = {"b long name", "a long name", "A.TXT", "a.txt", "zz.txt"};
    std::vector<std::string> view = short_name_view(names);
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    std::vector<std::string> view2 = short_name_view(reversed);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(view[i], view2[names.size() - 1 - i]);
    // Of two names equal but for case the first in byte order keeps the name.
    EXPECT_EQ("A.TXT", view[2]);
    EXPECT_EQ(short_alias("a.txt", 1), view[3]);
}

TEST(ShortNames, ClashBumpsTheDigitAndValidNamesWin) {
    std::string alias = short_alias("long name one.txt", 1);
    std::string lower = alias;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // A host file that is literally the alias (in lower case) keeps it; the long name moves on.
    std::vector<std::string> view = short_name_view({"long name one.txt", lower});
    EXPECT_EQ(alias, view[1]);
    EXPECT_EQ(short_alias("long name one.txt", 2), view[0]);

    // Nine valid names occupying ~1 to ~9: the alias moves to another hash, still unique.
    std::vector<std::string> crowd = {"long name one.txt"};
    for (int d = 1; d <= 9; ++d)
        crowd.push_back(short_alias("long name one.txt", d));
    std::vector<std::string> v = short_name_view(crowd);
    EXPECT_EQ(crowd.size(), std::set<std::string>(v.begin(), v.end()).size());
    EXPECT_TRUE(is_valid_short_name(v[0]));
}

TEST(Wildcards, DosPatternSemantics) {
    struct Case {
        int no;
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {1, "????????.???", "README.TXT", true},
        {2, "????????.???", "MAKEFILE", true},
        {3, "????????.???", ".", true},
        {4, "????????.???", "..", true},
        {5, "*.*", "A.B", true},
        {6, "*.TXT", "README.TXT", true},
        {7, "*.TXT", "README.DOC", false},
        {8, "*", "MAKEFILE", true},
        {9, "*", "README.TXT", false},
        {10, "R*.T?T", "README.TXT", true},
        {11, "A?C", "AC", false},
        {12, "A?C", "ABC", true},
        {13, "A?C", "ABBC", false},
        {14, "readme.txt", "README.TXT", true},
        {15, "*.TXT", "..", false},
        {16, "AB*CD", "ABXYZ", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, dos_pattern_match(c.pattern, c.name)) << c.no;
}

}  // namespace
}  // namespace td
