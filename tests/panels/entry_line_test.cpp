/*
 * Checks the panels' text routines against tables of literal results: the line shown for a file
 * entry, the split of a name into its padded parts, and the command behind a typed key. Entries
 * are built in memory and formatted into a string, so these cases need no drive or screen. The key
 * cases depend on the language chosen by an earlier call, so each one sets it before it
 * translates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "files/file_list.h"
#include "panels/panel.h"

namespace td {
namespace {

FileEntry make_entry(const char* name, uint8_t attribute, uint32_t size, uint16_t date,
                     uint16_t time) {
    // Fields not passed in start at zero. The name must fit the entry's array with its terminator,
    // since strcpy checks no length.
    FileEntry e{};
    e.attribute = attribute;
    e.size = size;
    e.date = date;
    e.time = time;
    std::strcpy(e.name, name);
    return e;
}

std::string line_of(const FileEntry& e) {
    // The longest line expected here is 44 characters, so 64 bytes leave room for the terminator.
    char line[64];
    format_entry_line(e, line);
    return line;
}

// Hour 0 stays 0 with "a", 12 stays 12 with "p", and 13 becomes 1 with "p"; seconds are dropped.
// The star follows attribute bit 0x02: 0x22 shows it, 0x20 does not.
TEST(EntryLine, FormatsNamesSizesDatesAndTwelveHourTimes) {
    struct Case {
        FileEntry entry;
        const char* line;
    } cases[] = {
        {make_entry("README.TXT", 0x20, 1234, pack_dos_date(1999, 12, 31),
                    pack_dos_time(23, 59, 58)),
         " README   TXT     1234  12-31-99  11:59p "},
        {make_entry("A", 0x00, 0, pack_dos_date(2000, 1, 1), pack_dos_time(0, 5, 0)),
         " A                   0  01-01-00   0:05a "},
        {make_entry("NOON.C", 0x02, 7, pack_dos_date(2001, 6, 9), pack_dos_time(12, 0, 0)),
         " NOON     C  *       7  06-09-01  12:00p "},
        {make_entry("DOS", 0x10, 0, pack_dos_date(1991, 2, 3), pack_dos_time(13, 7, 0)),
         " DOS             <DIR>  02-03-91   1:07p "},
        // A directory with another attribute bit is shown as a file.
        {make_entry("ARCHDIR", 0x30, 0, pack_dos_date(1980, 1, 1), pack_dos_time(11, 0, 0)),
         " ARCHDIR             0  01-01-80  11:00a "},
        {make_entry("BIG.DAT", 0x20, 9999999, pack_dos_date(2107, 12, 31), 0),
         " BIG      DAT  9999999  12-31-07   0:00a "},
        // Larger sizes widen the line, a cell for each digit, keeping the blank before the size.
        {make_entry("HUGE.DAT", 0x22, 12345678, pack_dos_date(2020, 5, 5), 0),
         " HUGE     DAT* 12345678  05-05-20   0:00a "},
        {make_entry("HUGER.DAT", 0x20, 123456789, pack_dos_date(2020, 5, 5), 0),
         " HUGER    DAT  123456789  05-05-20   0:00a "},
        {make_entry("VAST.ISO", 0x20, 0xFFFFFFFFu, pack_dos_date(2020, 5, 5), 0),
         " VAST     ISO  4294967295  05-05-20   0:00a "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line, line_of(c.entry)) << c.entry.name;
    }
}

TEST(EntryLine, TheLineIsFortyOneCellsAndOneMoreForEachDigitBeyondSeven) {
    struct Case {
        uint32_t size;
        size_t width;
    } cases[] = {{0, 41},         {9999999, 41},   {10000000, 42},   {99999999, 42},
                 {100000000, 43}, {999999999, 43}, {1000000000, 44}, {0xFFFFFFFFu, 44}};
    for (const Case& c : cases) {
        // Date 0x21 is 1 January 1980: year offset 0, month 1 (0x20) and day 1.
        EXPECT_EQ(c.width, line_of(make_entry("F.TXT", 0x20, c.size, 0x21, 0)).size()) << c.size;
    }
}

// The name is cut at its first dot, so "A.B.C" leaves "B.C" as the extension. Without a dot the
// extension is three blanks.
TEST(EntryLine, SplitNamePadsBothParts) {
    struct Case {
        const char* name;
        const char* base;
        const char* ext;
    } cases[] = {{"AB.TXT", "AB      ", "TXT"},
                 {"ABCDEFGH.C", "ABCDEFGH", "C  "},
                 {"NOEXT", "NOEXT   ", "   "},
                 {"A.B.C", "A       ", "B.C"}};
    for (const Case& c : cases) {
        char base[9];
        char ext[4];
        split_name(c.name, base, ext);
        EXPECT_STREQ(c.base, base) << c.name;
        EXPECT_STREQ(c.ext, ext) << c.name;
    }
}

// A key without a command gives -1, while Enter, Esc and Space come back as themselves. Letters
// match in either case.
TEST(PanelKeys, HotLettersFollowTheLanguage) {
    struct Case {
        int language;
        int key;
        int command;
    } cases[] = {
        {0, 'r', kCmdRename}, {0, 'F', kCmdOptions}, {1, 'o', kCmdOptions}, {1, 'f', -1},
        {2, 'n', kCmdRename}, {2, 'l', kCmdDrive},   {2, 't', kCmdSort},    {2, 's', -1},
        {3, 'a', kCmdErase},  {3, 'e', -1},          {3, 'S', kCmdSort},    {3, '/', kCmdHelp},
        {0, '?', kCmdHelp},   {0, 13, 13},           {0, 27, 27},           {0, ' ', ' '},
        {0, 'x', -1},         {0, '1', -1},
    };
    for (const Case& c : cases) {
        set_panel_letters(c.language);
        EXPECT_EQ(c.command, translate_panel_key(c.key)) << c.language << " " << c.key;
    }
    // The letters outlive the test, so language 0 is put back for whatever runs next.
    set_panel_letters(0);
}

}  // namespace
}  // namespace td
