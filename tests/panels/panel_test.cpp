/*
 * Runs the whole file panel on a scripted keyboard and checks what it drew and what it left in the
 * file list. A test fills the list, queues keys on a host, hooks up the recording and then calls
 * the panel, which returns once a key closes it. One screen is kept for each wait for a key, taken
 * before that key acts, so the first shows the opening state and the last the state before the
 * closing key. Marks and cursor are read from the list afterwards.
 */
#include "panels/panel.h"

#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"
#include "files/files_fixture.h"
#include "keys/keys.h"
#include "screen/video.h"
#include "state/settings.h"

namespace td {
namespace {

using test::attribute_at;
using test::FakeHost;
using test::screen_text;

class Panel : public test::FilesFixture {
  protected:
    // A subdirectory listing: ".", "..", then n files F00 ... as DOS reports them.
    void subdirectory(int n) {
        add(".", 0x10);
        add("..", 0x10);
        char name[13];
        for (int i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "F%02d.TXT", i % 100);
            add(name, 0x20, static_cast<uint32_t>(i));
        }
        // List rows start at 3, so the second entry, "..", belongs on row 4. Pointer and row must
        // be set together to agree.
        file_list.cursor = file_list.head->next;
        file_list.cursor_row = 4;
    }
    static std::string name_on(int row) { return test::screen_text(row, 4, 8); }
};

TEST_F(Panel, DrawsFrameTitlesCountsAndTheCursorBar) {
    subdirectory(2);
    FakeHost host;
    record_screens(host);
    file_panel();
    // The test stops here if nothing was recorded, because indexing an empty vector is undefined.
    ASSERT_FALSE(shots.empty());
    const auto& s = shots[0];
    EXPECT_EQ(" Select Files: SPACE -Mark/Unmark; F1, Enter -Send ", text_in(s, 1, 1, 51));
    EXPECT_EQ("┌─Name─────Ext─────Size──Date───────Time", text_in(s, 2, 2, 40));
    // The list holds four entries but the count is 2: the two dot directories are left out.
    EXPECT_EQ("└─2─File(s)─────0─Bytes───", text_in(s, 19, 2, 26));
    // A date word of 0 prints as month 0, day 0 and year 80, the first DOS year.
    EXPECT_EQ("│ .               <DIR>  00-00-80   0:00a │", text_in(s, 3, 2, 43));
    EXPECT_EQ(" ..              <DIR>", text_in(s, 4, 3, 22));
    EXPECT_EQ(attribute_of(AttributeRole::Field), attribute_in(s, 4, 3));
    EXPECT_EQ(attribute_of(AttributeRole::Normal), attribute_in(s, 5, 3));
    // The closing Esc blanks the panel area.
    EXPECT_EQ(std::string(44, ' '), screen_text(3, 1, 44));
}

// Lines start at column 3. Seven digits give 41 cells, ending at column 43 inside the frame; eight
// end on the frame's column 44 and replace its bar, nine end at 45 and ten at 46.
TEST_F(Panel, ASizeOfEightOrMoreDigitsWidensItsLine) {
    add("SMALL.TXT", 0x20, 9999999);
    add("EIGHT.BIN", 0x20, 12345678);
    add("NINE.BIN", 0x20, 123456789);
    add("TEN.ISO", 0x20, 1234567890);
    file_list.cursor_row = 3;
    FakeHost host;
    record_screens(host);
    file_panel();
    ASSERT_FALSE(shots.empty());
    const auto& s = shots[0];
    // Each line ends with its blank: within the frame, on it, and one and two columns beyond.
    EXPECT_EQ("│ SMALL    TXT  9999999  00-00-80   0:00a │ ", text_in(s, 3, 2, 44));
    EXPECT_EQ("│ EIGHT    BIN  12345678  00-00-80   0:00a  ", text_in(s, 4, 2, 44));
    EXPECT_EQ("│ NINE     BIN  123456789  00-00-80   0:00a  ", text_in(s, 5, 2, 45));
    EXPECT_EQ("│ TEN      ISO  1234567890  00-00-80   0:00a ", text_in(s, 6, 2, 45));
    // The bar covers the whole line.
    EXPECT_EQ(attribute_of(AttributeRole::Field), attribute_in(s, 3, 43));
    // Column 46 is the last cell of the ten-digit line: 3 + 44 - 1.
    EXPECT_EQ(attribute_of(AttributeRole::Normal), attribute_in(s, 6, 46));
}

TEST_F(Panel, TheRowUnderTheFrameShowsTheHostNameThatTheListCannot) {
    use_drive();
    // 64 characters with the extension do not fit the 41 cells from column 4, so the row shows 39
    // of them and two dots.
    const std::string long_name(60, 'n');
    struct Case {
        std::string host;
        std::string row;  // row 20 from column 4, its trailing blanks cut
    } cases[] = {
        {"Long File Name.txt", "Long File Name.txt"},
        {"SHORT.TXT", ""},
        {"lower.txt", ""},      // the list shows it, upper-cased
        {"caf\u00e9.txt", ""},  // so too a name of CP437 characters
        {"\u65e5\u672c.txt", "??.txt"},
        {long_name + ".txt", std::string(39, 'n') + ".."},
        {"tab\there.txt", "tab?here.txt"},
    };
    // Every file is written before the single scan, so one list serves all the cases.
    for (const Case& c : cases)
        write_host(c.host);
    scan("C:\\");
    for (const Case& c : cases) {
        char shown[13] = {};
        // The short name is asked for rather than assumed, then used to find the entry.
        ASSERT_EQ(1, dos_name_of_host("C:\\", c.host.c_str(), shown)) << c.host;
        file_list.cursor = find_entry(shown);
        ASSERT_NE(nullptr, file_list.cursor) << c.host;
        file_list.cursor_row = 3;
        FakeHost host;
        // Screens of the previous case must go, or the first one would belong to another name.
        shots.clear();
        record_screens(host);
        file_panel();
        ASSERT_FALSE(shots.empty());
        std::string row = text_in(shots[0], 20, 4, 41);
        // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole string
        // is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        EXPECT_EQ(c.row, row) << c.host;
        EXPECT_EQ(std::string(2, ' '), text_in(shots[0], 20, 2, 2)) << c.host;
    }
}

TEST_F(Panel, CursorLineAndMarksUseTheirRoles) {
    subdirectory(3);
    FakeHost host;
    host.extended(kScanDown).key(' ').extended(kScanDown).key(' ').extended(kScanUp);
    std::vector<std::string> attrs;
    // The three values are column 3 of rows 5 to 7, where F00, F01 and F02 stand. Five keys and
    // the closing Esc make six waits.
    host.on_wait([&] {
        attrs.push_back(std::to_string(attribute_at(5, 3)) + "," +
                        std::to_string(attribute_at(6, 3)) + "," +
                        std::to_string(attribute_at(7, 3)));
    });
    file_panel();
    const std::string n = std::to_string(attribute_of(AttributeRole::Normal));
    // Field has two uses: the bar on an unmarked entry, and a marked entry away from the bar.
    // Blink is the bar on a marked one.
    const std::string f = std::to_string(attribute_of(AttributeRole::Field));
    const std::string b = std::to_string(attribute_of(AttributeRole::Blink));
    const std::vector<std::string> expected = {
        n + "," + n + "," + n,  // the bar on ".."
        f + "," + n + "," + n,  // the bar on F00
        b + "," + n + "," + n,  // F00 marked under the bar
        f + "," + f + "," + n,  // F00 marked, the bar on F01
        f + "," + b + "," + n,  // F01 marked under the bar
        b + "," + f + "," + n,  // the bar back on F00, before the closing Esc
    };
    EXPECT_EQ(expected, attrs);
}

// Sixteen rows, 3 to 18, show the list, and a page moves 15 entries. With 38 files there are 40
// entries: End puts F37 on row 18 and F22 on row 3. PgDn from ".." (index 1) reaches index 16,
// F14. Home and PgUp stop at "..", but Up still reaches ".".
TEST_F(Panel, CursorKeysMoveScrollAndSkipTheDotEntry) {
    using Key = ListKeyPress;
    // The flag tells extended scan codes from plain characters. Digits 1, 7 and 9 act as End, Home
    // and PgUp; 4 moves nothing.
    const Key end{kScanEnd, true}, home{kScanHome, true}, up{kScanUp, true}, down{kScanDown, true},
        pgup{kScanPgUp, true}, pgdn{kScanPgDn, true}, one{'1', false}, seven{'7', false},
        nine{'9', false}, four{'4', false};
    struct Case {
        int files;
        std::vector<Key> keys;
        const char* cursor;
        int row;
        const char* top;  // the name on row 3 before the closing Esc
    } cases[] = {
        {38, {}, "..", 4, "."},
        {38, {end}, "F37.TXT", 18, "F22"},
        {38, {one}, "F37.TXT", 18, "F22"},
        {38, {end, home}, "..", 4, "."},
        {38, {end, seven}, "..", 4, "."},
        {38, {home}, "..", 4, "."},
        {38, {pgup}, "..", 4, "."},
        {38, {up}, ".", 3, "."},
        {38, {pgdn}, "F14.TXT", 18, ".."},
        {38, {pgdn, pgup}, "..", 3, ".."},
        {38, {pgdn, down, down}, "F16.TXT", 18, "F01"},
        {38, {end, nine, nine}, "F07.TXT", 3, "F07"},
        {38, {end, up, up, four}, "F35.TXT", 16, "F22"},
        {3, {end}, "F02.TXT", 7, "."},
        {3, {end, end}, "F02.TXT", 7, "."},
    };
    for (const Case& c : cases) {
        // Each case needs an empty list, since the entries are added anew.
        reset_files();
        reset_file_screens();
        subdirectory(c.files);
        FakeHost host;
        type_keys(host, c.keys);
        shots.clear();
        record_screens(host);
        file_panel();
        EXPECT_STREQ(c.cursor, file_list.cursor->name) << c.keys.size() << " " << c.cursor;
        EXPECT_EQ(c.row, file_list.cursor_row) << c.cursor;
        ASSERT_FALSE(shots.empty());
        // The last screen is used because the closing Esc blanks the panel. Eight cells cover the
        // base name only, hence "F22" without its extension.
        const std::string top = text_in(shots.back(), 3, 4, 8);
        EXPECT_EQ(c.top, top.substr(0, top.find_last_not_of(' ') + 1)) << c.cursor;
        // The bar stands on the cursor row.
        EXPECT_EQ(attribute_of(AttributeRole::Field), attribute_in(shots.back(), c.row, 3));
    }
}

TEST_F(Panel, MarkAllSkipsDirectoriesAndSystemFilesAndFollowsTheFilters) {
    FileEntry* dir = add("SUB", 0x10);
    // 0x27 includes the system bit 0x04; 0x22 below is hidden but not system, and so can be
    // marked.
    FileEntry* system = add("IO.SYS", 0x27);
    FileEntry* hidden = add("SECRET.TXT", 0x22, 0, pack_dos_date(1995, 1, 1));
    FileEntry* plain = add("PLAIN.DOC", 0x20, 0, pack_dos_date(1995, 1, 1));
    FakeHost host;
    host.extended(kScanF10);
    file_panel();
    EXPECT_EQ("0011", std::to_string(dir->mark) + std::to_string(system->mark) +
                          std::to_string(hidden->mark) + std::to_string(plain->mark));
    EXPECT_EQ(2, file_list.marked_count);
    // A second F10 with everything markable already marked clears the marks, which also gives the
    // filtered run below a clean start.
    FakeHost again;
    again.extended(kScanF10);
    file_panel();
    EXPECT_EQ(0, count_marked());
    // With the send options on, the filters decide.
    settings.send_options_on = 1;
    settings.modified_only = 0;
    std::strcpy(settings.wildcard_pattern, "*.TXT");
    // The pattern is prepared after it is copied and before the panel runs.
    prepare_wildcard();
    FakeHost filtered;
    filtered.extended(kScanF10);
    file_panel();
    EXPECT_EQ(1, hidden->mark);
    EXPECT_EQ(0, plain->mark);
}

TEST_F(Panel, SpaceMarksFilesButNeverSystemFiles) {
    FileEntry* system = add("IO.SYS", 0x27);
    FileEntry* hidden = add("SECRET.TXT", 0x22);
    FakeHost host;
    host.key(' ').extended(kScanDown).key(' ');
    record_screens(host);
    file_panel();
    EXPECT_EQ(0, system->mark);
    EXPECT_EQ(1, hidden->mark);
    // This star comes from the hidden attribute, not from the mark.
    EXPECT_EQ("SECRET   TXT*", text_in(shots.back(), 4, 4, 13));
}

TEST_F(Panel, EnterWithoutMarksStaysAndSays) {
    add("A.TXT");
    FakeHost host;
    host.key(kKeyEnter);
    record_screens(host);
    file_panel();
    // Two waits: one answered by Enter, and one more because the panel stayed open.
    ASSERT_EQ(2u, shots.size());
    EXPECT_EQ("No Files Selected!", text_in(shots[1], 25, 5, 18));
    EXPECT_EQ(0u, host.pending());
}

TEST_F(Panel, EnterWithMarksHandsOverAndLeaves) {
    add("A.TXT");
    FakeHost host;
    // The send asks first; declined, the panel is left all the same.
    host.key(' ').key(kKeyEnter).key(kKeyEsc).key('x');
    record_screens(host);
    file_panel();
    // The "x" is left over, which shows that the panel returned after the declined question
    // instead of waiting again.
    EXPECT_EQ(1u, host.pending());
    // Declining the send keeps the mark.
    EXPECT_EQ(1, file_list.marked_count);
    // The waits are for Space, for Enter and for the answer to the question, so the third screen
    // holds the confirm box.
    ASSERT_EQ(3u, shots.size());
    EXPECT_EQ("■ Confirm Send", text_in(shots[2], 13, 12, 14));
}

}  // namespace
}  // namespace td
