/*
 * Opens the help page for a screen context and a display language and checks the text inside the
 * frame, the cursor and what is left once the page has closed. Nothing of the page remains when
 * show_help returns, so the tests copy it from the fake host's wait callback, which runs while the
 * page waits for a key. Context and language travel through the globals current_screen and
 * settings.display_language, so both have to be set, and a closing key queued, before the call.
 */
#include "screen/help.h"

#include <gtest/gtest.h>

#include <string>

#include "keys/keys.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::screen_text;

// The page inside the frame, row by row, trailing blanks cut.
std::string inside(int row) {
    // 78 cells from column 2 end at column 79, which leaves out the frame in columns 1 and 80.
    std::string line = screen_text(row, 2, 78);
    // The text is UTF-8, where a blank byte cannot be part of a longer character, so cutting byte
    // by byte splits none.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Shows the page for a context in a language and keeps the page as it was when the key was read.
struct Page {
    // Indexed by the screen row, 1 to 25; slot 0 stays empty.
    std::string rows[26];
    int cursor_row = 0, cursor_col = 0;
};

Page page_of(int context, int language) {
    settings.display_language = static_cast<int16_t>(language);
    current_screen = context;
    Page page;
    test::FakeHost host;
    host.on_wait([&] {
        for (int row = 1; row <= 25; ++row)
            page.rows[row] = inside(row);
        // video_hw counts rows and columns from 0, the tests from 1.
        page.cursor_row = video_hw.cursor_row + 1;
        page.cursor_col = video_hw.cursor_col + 1;
    });
    host.key(kKeyEsc);
    show_help();
    return page;
}

using Help = test::ScreenFixture;

TEST_F(Help, FileListPageInThemedEnglish) {
    const Page p = page_of(kScreenFileList, 0);
    // Entry 0 stands for row 1 and is not compared: that row is the title line of the frame,
    // checked by its start below.
    const char* expected[] = {
        "",
        "",
        "   Alt+S = Tandrel Mode          Alt+F = le français",
        "   Alt+E = English               Alt+D = der Deutsch",
        "",
        "   F1 or Enter = SELECT          F2 or Esc = CANCEL",
        "   F4  = Compose DOS Command",
        "   F5  = Re-Read disk (use after changing disks)",
        "   F6  = Directory Tree (use to select entire directories)",
        "",
        "   F9  = Toggle Send Options On/Off",
        "   F10 = Mark/Unmark All Files",
        "",
        "   E   = Erase Highlighted File",
        "   F   = Flight Plan",
        "   R   = Rename Highlighted File",
        "   S   = Sort Files",
        "   C   = Cargo Bay",
    };
    for (int row = 2; row <= 18; ++row)
        EXPECT_EQ(expected[row - 1], p.rows[row]) << row;
    for (int row = 19; row <= 24; ++row)
        EXPECT_EQ("", p.rows[row]) << row;
    EXPECT_TRUE(p.rows[1].starts_with("───Tandrel─Help───")) << p.rows[1];
    EXPECT_TRUE(p.rows[25].starts_with("───Press─a─key─to─continue...───")) << p.rows[25];
    EXPECT_EQ(25, p.cursor_row);
    // The footer text has 26 characters and starts in column 5, so it ends in column 30 and the
    // cursor stands in column 29.
    EXPECT_EQ(3 + 26, p.cursor_col);  // the footer's second-to-last character
}

TEST_F(Help, PagesDifferByContext) {
    const Page menu = page_of(kScreenMainMenu, 1);
    EXPECT_EQ("   F7  = Macros", menu.rows[10]);
    for (int row = 12; row <= 24; ++row)
        EXPECT_EQ("", menu.rows[row]) << row;
    // Both menu contexts have to give the same page, row for row.
    const Page other = page_of(kScreenOtherMenu, 1);
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(menu.rows[row], other.rows[row]) << row;

    const Page tree = page_of(kScreenTree, 0);
    EXPECT_EQ("", tree.rows[10]);
    EXPECT_EQ("   F10 = Mark/Unmark All Directories", tree.rows[12]);
    EXPECT_EQ("   F   = Flight Plan", tree.rows[14]);
    EXPECT_EQ("   C   = Cargo Bay", tree.rows[15]);
    EXPECT_EQ("", tree.rows[16]);

    const Page odd = page_of(7, 0);
    EXPECT_EQ("   F9  = Toggle Send Options On/Off", odd.rows[11]);
    EXPECT_EQ("", odd.rows[10]);
    EXPECT_EQ("", odd.rows[12]);
}

TEST_F(Help, TextsFollowTheLanguageButTheAltLinesNever) {
    // The letters move with the language: sorting is S in English but T in French, on the same row
    // 17.
    const Page french = page_of(kScreenFileList, 2);
    EXPECT_EQ("   O   = Options", french.rows[15]);
    EXPECT_EQ("   T   = Effectue le Menu de Tri des Fichiers", french.rows[17]);
    EXPECT_EQ("   L   = Lecteur", french.rows[18]);
    const Page german = page_of(kScreenFileList, 3);
    EXPECT_EQ("   A   = AuslÖeschen von hervorgehobener Datei", german.rows[14]);
    EXPECT_TRUE(german.rows[1].starts_with("───Tandrel-Hilfe───")) << german.rows[1];
    const Page plain = page_of(kScreenTree, 1);
    EXPECT_EQ("   D   = Drive", plain.rows[15]);
    // These are languages 2, 3 and 1; the themed page in the first test covers language 0.
    for (const Page* p : {&french, &german, &plain}) {
        EXPECT_EQ("   Alt+S = Tandrel Mode          Alt+F = le français", p->rows[3]);
        EXPECT_EQ("   Alt+E = English               Alt+D = der Deutsch", p->rows[4]);
    }
}

TEST_F(Help, LanguageKeysRedrawThePageOtherKeysCloseIt) {
    settings.display_language = 0;
    current_screen = kScreenFileList;
    test::FakeHost host;
    // Overwritten at each wait, so it ends up with the page as redrawn after Alt+F.
    std::string row17_before_close;
    int waits = 0;
    host.on_wait([&] {
        ++waits;
        row17_before_close = inside(17);
    });
    host.extended(kScanAltF).extended(kScanF1);
    // Cleared first, so that finding them set afterwards proves that show_help did it.
    redraw_menu_bar = redraw_file_list = redraw_tree = false;
    show_help();
    EXPECT_EQ(2, waits);
    EXPECT_EQ("   T   = Effectue le Menu de Tri des Fichiers", row17_before_close);
    EXPECT_EQ(2, settings.display_language);
    // The page asked for no key beyond the two queued.
    EXPECT_EQ(0, host.exhausted_waits());
    // Closed: the screen is blank but for the status box and the settings panel, and every area
    // is asked to redraw.
    EXPECT_EQ(std::string(45, ' '), screen_text(17, 1, 45));
    EXPECT_EQ("┌─Le─Lecteur", screen_text(21, 5, 12));
    EXPECT_TRUE(redraw_menu_bar && redraw_file_list && redraw_tree);
    EXPECT_EQ(0x07, test::attribute_at(10, 10));
}

TEST_F(Help, AnOrdinaryKeyClosesThePage) {
    // int{'x'} gives the braced list a single element type, which the loop needs to deduce it.
    for (int key : {int{'x'}, kKeyEnter, kKeyEsc}) {
        test::FakeHost host;
        host.key(key).key('z');
        show_help();
        // The 'z' is still queued, so closing took exactly one key.
        EXPECT_EQ(1u, host.pending()) << key;
    }
}

}  // namespace
}  // namespace td
