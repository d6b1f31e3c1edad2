/*
 * Runs the menus in-process against scripted keystrokes and checks what they return, remember and
 * paint. Each test queues its keys on the host first and then calls run_menu, which returns the
 * index of the chosen entry, or -1 when the menu is left without a choice. The host keeps one
 * screen and one set of attributes per wait for a key, so snapshot n shows the screen just before
 * keystroke n, counted from zero, was typed. Menu definitions, settings, macro state and actions
 * are globals, so a test sets what it depends on and the fixtures put state back around it.
 */
#include "menus/menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keys/keys.h"
#include "keys/macro.h"
#include "menus/menu_texts.h"
#include "menus/snapshot_host.h"
#include "screen/help.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "state/language.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::attribute_at;
using test::trimmed_line;

// Tests change the selection and language of the global menu definitions, so reset_menus runs both
// before and after each test; neither a previous test nor this one can then shift the entry a
// later menu opens on.
class MenuTest : public test::ScreenFixture {
  protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        settings.auto_receive = 0;  // no link in these tests
        reset_menus();
    }
    void TearDown() override {
        // One test switches macro.recording on and leaves it on. Recording changes the entry a
        // menu opens on, so the macro state must not reach the next test.
        macro_reset();
        ScreenFixture::TearDown();
        reset_menus();
    }
    // Built anew for each test, which empties the static script and the snapshot lists. Within one
    // test the snapshots of successive run_menu calls pile up in the same lists.
    test::SnapshotHost host;
};

TEST_F(MenuTest, MainMenuInEveryLanguage) {
    struct Case {
        int language;
        const char* top;
        const char* entries;
        const char* bottom;
        const char* descriptions[4];
    } cases[] = {
        {0,
         "┌─Tandrel─V4.10─────────────────────────────────┐",
         "│  Out Bound  Flight Plan  Cargo Bay  In Bound  │",
         "└───────────────────────────────────────────────┘",
         {" Select Files to Send", " Transfer Options and Program Configuration",
          " Select Drive and Directory for Sending or Receiving Files", " Wait to Receive Files"}},
        {1,
         "┌─Tandrel─V4.10───────────────────────────────┐",
         "│  Send Files  Options  Drive  Receive Files  │",
         "└─────────────────────────────────────────────┘",
         {" Select Files to Send", " Transfer Options and Program Configuration",
          " Select Drive and Directory for Sending or Receiving Files", " Wait to Receive Files"}},
        {2,
         "┌─Tandrel─V4.10─────────────────────────────┐",
         "│  Expédition  Options  Lecteur  Réception  │",
         "└───────────────────────────────────────────┘",
         {" Sélection des Fichiers à Envoyer",
          " Options de Transfert et Configuration du Programme",
          " Choix du Lecteur et Répertoire pour Expédition ou Réception des Fichiers",
          " Attente des Fichiers en Réception"}},
        {3,
         "┌─Tandrel─V4.10───────────────────────────┐",
         "│  Senden  Optionen  Laufwerk  Empfangen  │",
         "└─────────────────────────────────────────┘",
         {" Zu sendende Dateien waehlen", " Sendeoptionen und Programmkonfiguration",
          " Laufwerk und Verzeichnis fuer Sendung und Annahme der Dateien waehlen",
          " Auf Datenankunft warten"}},
    };
    for (const Case& c : cases) {
        set_display_language(c.language);
        for (int entry = 0; entry < 4; ++entry) {
            // The menu opens on the preset selection, so four runs per language show each
            // description in row 4 without any movement key.
            main_menu_def.selection = static_cast<int16_t>(entry);
            redraw_menu_bar = true;
            // Queued before the call because run_menu does not return until a key ends it.
            host.key(kKeyEsc);
            EXPECT_EQ(-1, run_menu(main_menu_def));
            EXPECT_EQ(c.top, trimmed_line(1)) << c.language;
            EXPECT_EQ(c.entries, trimmed_line(2)) << c.language;
            EXPECT_EQ(c.bottom, trimmed_line(3)) << c.language;
            EXPECT_EQ(c.descriptions[entry], trimmed_line(4)) << c.language << " " << entry;
        }
    }
}

TEST_F(MenuTest, AttributeRolesOfBarEntriesAndDescription) {
    set_display_language(kThemedEnglish);
    main_menu_def.selection = 1;  // "Flight Plan", columns 15-25, band 14-26
    host.key(kKeyEsc);
    run_menu(main_menu_def);
    const uint8_t field = attribute_of(AttributeRole::Field);
    const uint8_t normal = attribute_of(AttributeRole::Normal);
    // Arguments are row, first column and length: 13 cells from column 14 reach column 26, the 11
    // letters of the entry plus one blank on each side.
    EXPECT_TRUE(test::attributes_are(2, 14, 13, field));
    // The other entries are plain texts: the blanks around them are the box's inside.
    EXPECT_TRUE(test::attributes_are(2, 2, 2, kAttrBoxInside));
    EXPECT_TRUE(test::attributes_are(2, 4, 9, normal));  // "Out Bound"
    // Two blanks separate neighbouring entries. The band of the highlighted entry takes the nearer
    // one, column 14, and leaves column 13 to the box; columns 26 and 27 divide the same way on
    // the right.
    EXPECT_EQ(kAttrBoxInside, attribute_at(2, 13));
    EXPECT_EQ(kAttrBoxInside, attribute_at(2, 27));
    EXPECT_TRUE(test::attributes_are(2, 28, 9, normal));  // "Cargo Bay"
    EXPECT_TRUE(test::attributes_are(2, 37, 2, kAttrBoxInside));
    EXPECT_TRUE(test::attributes_are(2, 39, 8, normal));  // "In Bound"
    EXPECT_TRUE(test::attributes_are(2, 47, 2, kAttrBoxInside));
    EXPECT_EQ(attribute_of(AttributeRole::Title), attribute_at(1, 3));
    EXPECT_EQ(attribute_of(AttributeRole::Frame), attribute_at(1, 1));
    const int description = static_cast<int>(std::strlen(main_menu_def.descriptions[1]));
    // The description's field starts in column 1 and is two cells longer than its text.
    EXPECT_TRUE(test::attributes_are(4, 1, description + 2, field));
}

TEST_F(MenuTest, OnlyTheHighlightedEntryAndTheOneBeforeItHaveTheirBand) {
    set_display_language(kThemedEnglish);
    main_menu_def.selection = 1;  // "Flight Plan", band 14-26; "Cargo Bay" band 27-37
    redraw_menu_bar = true;
    host.extended(kScanRight).key(kKeyEsc);
    run_menu(main_menu_def);
    // Two keystrokes make two waits. The assertion also guards the index below: snapshot 0 is from
    // before Right was typed, snapshot 1 from after the highlight moved.
    ASSERT_EQ(2u, host.attributes().size());
    const std::string& moved = host.attributes()[1];  // the screen when Esc was typed
    const uint8_t normal = attribute_of(AttributeRole::Normal);
    const uint8_t field = attribute_of(AttributeRole::Field);
    for (int column = 14; column <= 26; ++column)
        EXPECT_EQ(normal, test::attribute_in(moved, 2, column)) << column;  // drawn plain, padded
    for (int column = 27; column <= 37; ++column)
        EXPECT_EQ(field, test::attribute_in(moved, 2, column)) << column;
    // These blanks belong to no entry that has been highlighted, so they still carry the attribute
    // of the box. Columns 26 and 27 are absent because the old and the new band meet there.
    for (int column : {2, 3, 13, 38, 47, 48})
        EXPECT_EQ(kAttrBoxInside, test::attribute_in(moved, 2, column)) << column;
}

TEST_F(MenuTest, MovingTheHighlight) {
    struct Case {
        const char* what;
        int start;
        // Unused places are filled with 0 by the initializer, and the loop below takes 0 as no
        // key.
        int scans[3];
        int expected;
    } cases[] = {
        {"Left from the first wraps to the last", 0, {kScanLeft}, 3},
        {"Right from the last wraps to the first", 3, {kScanRight}, 0},
        {"Right twice", 0, {kScanRight, kScanRight}, 2},
        {"End", 1, {kScanEnd}, 3},
        {"Home", 2, {kScanHome}, 0},
        {"Up and Down do nothing", 2, {kScanUp, kScanDown}, 2},
    };
    for (const Case& c : cases) {
        main_menu_def.selection = static_cast<int16_t>(c.start);
        for (int scan : c.scans) {
            if (scan != 0) host.extended(scan);
        }
        // Enter returns the highlighted index, which makes the movement visible: Left from 0 gives
        // 3 and Right from 3 gives 0. The same index must also be stored in the definition for the
        // next opening.
        host.key(kKeyEnter);
        EXPECT_EQ(c.expected, run_menu(main_menu_def)) << c.what;
        EXPECT_EQ(c.expected, main_menu_def.selection) << c.what;
    }
}

// A letter chooses its entry at once, without Enter and in either case: "e" finds "Expédition" at
// index 0, and "s" finds "schnell" at index 1.
TEST_F(MenuTest, HotLettersFollowTheLanguage) {
    struct Case {
        int language;
        MenuDef* menu;
        std::string key;  // CP437
        int expected;
    } cases[] = {
        {kFrench, &main_menu_def, "e", 0},      // "Expédition"
        {kFrench, &main_menu_def, "\x82", -1},  // "é" selects nothing; Esc follows
        {kFrench, &options_menu_def, "S", 4},   // "Sauvegarder"
        {kGerman, &video_menu_def, "s", 1},     // "schnell"
        {kPlainEnglish, &main_menu_def, "r", 3},
        {kThemedEnglish, &port_menu_def, "e", 4},  // "E) COM2"
        {kThemedEnglish, &main_menu_def, "z", -1},
    };
    for (const Case& c : cases) {
        set_display_language(c.language);
        host.text(c.key);
        // A letter that matches nothing leaves the menu open, so Esc has to follow to end the run
        // with -1.
        if (c.expected < 0) host.key(kKeyEsc);
        EXPECT_EQ(c.expected, run_menu(*c.menu)) << c.key;
        // With an unmatched letter, an empty script proves that the letter did not close the menu
        // by itself: the Esc behind it was needed too.
        EXPECT_EQ(0u, host.pending()) << c.key;
    }
}

// F1 acts as Enter and F2 as Esc. The second run opens on 2, where the first one ended, and Right
// takes it to 3 before F2 leaves.
TEST_F(MenuTest, FunctionKeysChooseAndLeave) {
    main_menu_def.selection = 2;
    host.extended(kScanF1);
    EXPECT_EQ(2, run_menu(main_menu_def));
    host.extended(kScanRight).extended(kScanF2);
    EXPECT_EQ(-1, run_menu(main_menu_def));
    EXPECT_EQ(3, main_menu_def.selection);  // Esc keeps the highlighted entry for next time
}

TEST_F(MenuTest, OpensOnTheRememberedEntryExceptDuringAMacro) {
    options_menu_def.selection = 3;
    host.key(kKeyEnter);
    EXPECT_EQ(3, run_menu(options_menu_def));

    // While a macro is being recorded the remembered 3 is ignored: the menu opens on entry 0, and
    // Enter then stores that 0 over the old selection.
    macro.recording = true;
    host.key(kKeyEnter);
    EXPECT_EQ(0, run_menu(options_menu_def));
    EXPECT_EQ(0, options_menu_def.selection);
}

TEST_F(MenuTest, LanguageKeyRepaintsTheBarInPlace) {
    set_display_language(kThemedEnglish);
    options_menu_def.selection = 2;
    // Both keys go to a single run_menu call, so the German texts checked below were painted while
    // the menu stayed open, not by opening it again.
    host.extended(kScanAltD).key(kKeyEsc);
    EXPECT_EQ(-1, run_menu(options_menu_def));
    EXPECT_EQ(kGerman, settings.display_language);
    EXPECT_EQ("│  Datensenden  Empfangen  Sendeschnittstelle  Video  Halten  │", trimmed_line(2));
    EXPECT_EQ("┌─Optionen", test::screen_text(1, 1, 10));
    EXPECT_EQ(" Sendeschnittstelle und Geschwindigkeit waehlen (Baud Rate)", trimmed_line(4));
    EXPECT_EQ(2, options_menu_def.selection);
    // The highlight stayed on the same index: "Sendeschnittstelle" from column 30.
    EXPECT_EQ(attribute_of(AttributeRole::Field), attribute_at(2, 30));
}

TEST_F(MenuTest, HelpPageOfTheMenus) {
    const struct {
        MenuDef* menu;
        int context;
    } cases[] = {{&main_menu_def, 0}, {&sort_menu_def, 3}};
    for (const auto& c : cases) {
        // Set to a value that no case expects, so the context 0 of the main menu must really have
        // been stored by the run.
        current_screen = -1;
        // The question mark opens the help page, Enter closes it and Esc leaves the menu.
        host.text("?").key(kKeyEnter).key(kKeyEsc);
        EXPECT_EQ(-1, run_menu(*c.menu));
        EXPECT_EQ(c.context, current_screen);
    }
    // Three waits for each of two menus. For the main menu, screen 0 is the menu, 1 the help page
    // and 2 the menu after the page has closed.
    ASSERT_EQ(6u, host.screens().size());
    const std::string& help = host.screens()[1];
    EXPECT_TRUE(test::SnapshotHost::line_of(help, 1).starts_with("┌───Tandrel─Help"));
    EXPECT_TRUE(test::SnapshotHost::line_of(help, 10).starts_with("│   F7  = Macros"));
    // The menu paints itself again when the page closes.
    EXPECT_EQ(test::SnapshotHost::line_of(host.screens()[0], 2),
              test::SnapshotHost::line_of(host.screens()[2], 2));
}

TEST_F(MenuTest, F7InTheMainMenuReturnsToTheFirstEntry) {
    main_menu_def.selection = 2;
    // Esc is taken by the macro menu and Enter by the main menu, which is back on entry 0 although
    // it was opened on 2.
    host.extended(kScanF7).key(kKeyEsc).key(kKeyEnter);  // the macro menu, left at once
    EXPECT_EQ(0, run_menu(main_menu_def));
    EXPECT_TRUE(test::SnapshotHost::line_of(host.screens()[1], 1).starts_with("┌─Macro─"));
    // No Esc is queued here: the options menu stays in front after F7, so Enter goes straight to
    // it and returns the unchanged 2.
    options_menu_def.selection = 2;
    host.extended(kScanF7).key(kKeyEnter);  // nothing happens in another menu
    EXPECT_EQ(2, run_menu(options_menu_def));
}

// The keys that work in every menu run what they are handed, each its own, and nothing when no
// action is handed (a menu run without the shell).
class MenuActionsTest : public MenuTest {
  protected:
    void SetUp() override {
        MenuTest::SetUp();
        saved_ = menu_actions;
        log().clear();
    }
    void TearDown() override {
        menu_actions = saved_;
        MenuTest::TearDown();
    }
    // The actions below are lambdas without captures and reach the log through this static
    // function. The text lives on between tests, which is why SetUp clears it.
    static std::string& log() {
        static std::string text;
        return text;
    }
    MenuActions saved_{};
};

TEST_F(MenuActionsTest, EachKeyRunsItsOwnAction) {
    menu_actions = MenuActions{
        [] { log() += "F4 "; },
        [] { log() += "F5 "; },
        [] { log() += "F6 "; },
        [](bool in_main_menu) { log() += in_main_menu ? "F7-main " : "F7 "; },
        [] { log() += "F9 "; },
        [] {
            log() += "call ";
            return false;
        },
    };
    for (int scan : {kScanF4, kScanF5, kScanF6, kScanF7, kScanF9})
        host.extended(scan);
    host.key(kKeyEsc);
    EXPECT_EQ(-1, run_menu(sort_menu_def));
    // F7 is told whether it was pressed in the main menu, and in the sort menu it is not, hence
    // the plain "F7 ". No "call" appears because the fixture has switched auto_receive off.
    EXPECT_EQ("F4 F5 F6 F7 F9 ", log());

    log().clear();
    settings.auto_receive = 1;  // the automatic receive looks at the link while the menu waits
    host.extended(kScanF7).key(kKeyEsc);
    EXPECT_EQ(-1, run_menu(main_menu_def));
    // The link is looked at once before each of the two keys, F7 and Esc. As the action returns
    // false, the menu carries on waiting for the key each time.
    EXPECT_EQ("call F7-main call ", log());
}

TEST_F(MenuActionsTest, WithoutActionsTheKeysDoNothing) {
    // Every action is empty. Switching auto_receive on as well shows that the look at the link is
    // skipped too when there is nothing to run.
    menu_actions = MenuActions{};
    settings.auto_receive = 1;
    sort_menu_def.selection = 1;
    for (int scan : {kScanF4, kScanF5, kScanF6, kScanF7, kScanF9})
        host.extended(scan);
    host.key(kKeyEnter);
    // Ending with Enter tells the real end from the host's fallback: a used-up script types Esc,
    // which would give -1 instead of 1.
    EXPECT_EQ(1, run_menu(sort_menu_def));
    EXPECT_EQ(0u, host.pending());
}

TEST_F(MenuTest, KeyClearsTheMessageRowAndTheProgressArea) {
    put_text(25, 5, "Transfer Completed!", AttributeRole::Normal);
    // The row was written directly with put_text, so the test marks it as used itself.
    message_row_used = true;
    put_text(10, 3, "Files 12", AttributeRole::Title);
    // The letter chooses nothing in this menu; it is there only as a keystroke that sets off the
    // clearing, and Esc then ends the run.
    host.key('x').key(kKeyEsc);
    run_menu(main_menu_def);
    EXPECT_EQ("", trimmed_line(25));
    EXPECT_EQ(std::string(45, ' '), test::screen_text(10, 1, 45));
}

TEST_F(MenuTest, LayoutCountsTextsAndPlacesColumns) {
    MenuDef menu{};
    menu.texts[0] = "Ab";
    menu.texts[1] = "Cde";
    menu.texts[2] = "F";
    // Entry 3 is left null, and counting stops at the first null text, so this one behind the gap
    // is not reached.
    menu.texts[4] = "never counted";
    layout_menu(menu);
    EXPECT_EQ(3, menu.count);
    // The first entry starts in column 4, and each next one two columns after the end of the last:
    // 4+2+2 = 8, then 8+3+2 = 13.
    EXPECT_EQ(4, menu.columns[0]);
    EXPECT_EQ(8, menu.columns[1]);
    EXPECT_EQ(13, menu.columns[2]);
}

// Plain English differs from themed English only in the main menu's entries, three headings, the
// options menu's first two entries and its last description.
TEST_F(MenuTest, PlainEnglishDiffersFromThemedOnlyWhereTheThemeShows) {
    // The position in this array is the number that appears in the list of differences, so
    // reordering it changes the expected string at the end.
    MenuDef* const menus[] = {
        &main_menu_def,  &send_options_menu_def, &receive_options_menu_def, &options_menu_def,
        &video_menu_def, &speed_menu_def,        &port_type_menu_def,       &port_menu_def,
        &sort_menu_def,  &macro_menu_def};
    set_display_language(kThemedEnglish);
    // The definitions hold one language at a time, so the themed ones are copied before the switch
    // to plain English.
    MenuDef themed[10];
    for (int m = 0; m < 10; ++m)
        themed[m] = *menus[m];
    set_display_language(kPlainEnglish);
    std::string differences;
    for (int m = 0; m < 10; ++m) {
        const MenuDef& plain = *menus[m];
        // Equal counts are required before going on, because the loop below indexes both menus by
        // the plain one's count.
        ASSERT_EQ(themed[m].count, plain.count) << m;
        if (std::strcmp(themed[m].heading, plain.heading) != 0) {
            differences += std::to_string(m) + "h ";
        }
        for (int i = 0; i < plain.count; ++i) {
            if (std::strcmp(themed[m].texts[i], plain.texts[i]) != 0) {
                differences += std::to_string(m) + "t" + std::to_string(i) + " ";
            }
            if (std::strcmp(themed[m].descriptions[i], plain.descriptions[i]) != 0) {
                differences += std::to_string(m) + "d" + std::to_string(i) + " ";
            }
        }
    }
    // Each item is the menu's number, then h for heading, t for text or d for description, then
    // the entry's index. So "3t1" is the second entry of the options menu and "3d4" its fifth
    // description.
    EXPECT_EQ("0t0 0t1 0t2 0t3 1h 2h 3h 3t0 3t1 3d4 ", differences);
}

TEST(LanguageForKey, ScanCodes) {
    EXPECT_EQ(kPlainEnglish, language_for_key(18));
    EXPECT_EQ(kFrench, language_for_key(33));
    EXPECT_EQ(kGerman, language_for_key(32));
    EXPECT_EQ(kThemedEnglish, language_for_key(31));
    // A code that belongs to none of the languages gives themed English, the same answer as 31.
    EXPECT_EQ(kThemedEnglish, language_for_key(99));
}

}  // namespace
}  // namespace td
