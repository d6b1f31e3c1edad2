#include "dos/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

namespace td {
namespace {

// DOS names are CP437 bytes: every byte 80h-FFh is a name character.
TEST(ShortNames, ValidNames) {
    struct Case {
        int no;
        const char* name;
        bool valid;
    } cases[] = {
        {1, "README.TXT", true},   {2, "readme.txt", true},     {3, "A", true},
        {4, "ABCDEFGH.IJK", true}, {5, "ABCDEFGHI", false},     {6, "A.TEXT", false},
        {7, ".PROFILE", false},    {8, "READ.ME.TXT", false},   {9, "NAME.", false},
        {10, "A B", false},        {11, "C:X", false},          {12, "A+B", false},
        {13, "~$%@!.{}_", true},   {14, "caf\xc3\xa9", true},   {15, "", false},
        {16, "A[1]", false},       {17, "\x90T\x90.DOC", true}, {18, "\xff\x80.\xe5", true},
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

TEST(ShortNames, Cp437BytesStandOnTheHostAsTheirCharacters) {
    // Every byte 80h-FFh has a host spelling that reads back as the same byte.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string dos = "A" + std::string(1, static_cast<char>(b)) + ".TXT";
        const std::string host = host_name_of(dos);
        EXPECT_NE(dos, host) << b;
        EXPECT_EQ(dos, dos_spelling_of(host)) << b;
    }
    EXPECT_EQ("\xc3\x89T\xc3\x89.DOC", host_name_of("\x90T\x90.DOC"));  // ÉTÉ.DOC
    EXPECT_EQ("PLAIN.TXT", host_name_of("PLAIN.TXT"));
    // Host names with a character that has no byte 80h-FFh, or that are not UTF-8, have none:
    // the euro sign, a smiling face (whose glyph is the control byte 01h), a cut sequence, and an
    // overlong "/".
    for (const char* host : {"\xe2\x82\xac.txt", "\xe2\x98\xba.txt", "a\xc3", "\xc0\xaf"})
        EXPECT_EQ(std::nullopt, dos_spelling_of(host)) << host;
}

TEST(ShortNames, ViewShowsHostNamesByTheirCp437Spelling) {
    struct Case {
        const char* host;
        const char* shown;  // nullptr: an alias
    } cases[] = {
        {"\xc3\x89T\xc3\x89.DOC", "\x90T\x90.DOC"},  // ÉTÉ.DOC
        {"\xc3\xa9t\xc3\xa9.doc", "\x90T\x90.DOC"},  // été.doc: é has a capital, É
        {"na\xc3\xafve.txt", "NA\x8bVE.TXT"},        // naïve.txt: ï has none and stays
        {"\xc3\xa7"
         "a.\xc3\xa0",
         "\x80"
         "A.\x85"},                                   // ça.à
        {"\xce\xb1\xce\xb2", nullptr},                // αβ: β is not in the code page
        {"r\xc3\xa9sum\xc3\xa9 final.doc", nullptr},  // a blank, and too long
        {"\xe2\x82\xac.txt", nullptr},                // €.txt
    };
    for (const Case& c : cases) {
        const std::string shown = short_name_view({c.host})[0];
        if (c.shown != nullptr) {
            EXPECT_EQ(c.shown, shown) << c.host;
        } else {
            EXPECT_EQ(short_alias(c.host, 1), shown) << c.host;
        }
    }
    // Two host names of one DOS name: the first in byte order keeps it.
    const auto view = short_name_view({"\xc3\xa9t\xc3\xa9.doc", "\xc3\x89T\xc3\x89.DOC"});
    EXPECT_EQ("\x90T\x90.DOC", view[1]);
    EXPECT_EQ(short_alias("\xc3\xa9t\xc3\xa9.doc", 1), view[0]);
    // DOS upper case: ASCII and the small letters with a capital in the code page.
    EXPECT_TRUE(equal_ignoring_case("\x82t\x82", "\x90T\x90"));
    EXPECT_FALSE(equal_ignoring_case("\x85", "A"));
    EXPECT_EQ("\x80\x9a\x90\x8e\x8f\x92\x99\xa5\x85",
              upper_dos("\x87\x81\x82\x84\x86\x91\x94\xa4\x85"));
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
