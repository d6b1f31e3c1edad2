/*
 * Checks the message row at the bottom of the text screen and the box that asks for a yes or no.
 * The screen tests call show_error, show_note or confirm and then read characters and attributes
 * back from the screen, with rows and columns counted from 1. A FakeHost stands in for keyboard
 * and speaker: keys are queued on it before confirm runs, and it counts beeps and waits. The
 * language setting, message_row_used and the redraw flags are globals, so a test sets those it
 * depends on before the call. The table behind the messages is tested by itself, without a screen.
 */
#include "screen/error_line.h"

#include <gtest/gtest.h>

#include <set>

#include "keys/keys.h"
#include "screen/boxes.h"
#include "screen/screen_texts.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::attribute_at;
using test::screen_text;
using test::trimmed_line;

using ErrorLine = test::ScreenFixture;

// Codes 3 and -1 have no row of their own and show the generic text. Language 1 shows the same
// English as language 0; the table's column 1 is null in the rows checked by ErrorRows below.
TEST_F(ErrorLine, ShowsTheMessageWithABangAndBeepsEvenOnSuccess) {
    struct Case {
        int code;
        int language;
        const char* expected;  // row 25 from column 5
    } cases[] = {
        {TransferCompleted, 0, "Transfer Completed!"},
        {TransferCompleted, 1, "Transfer Completed!"},
        {3, 0, "Error!"},
        {3, 2, "Erreur!"},
        {3, 3, "Erreur!"},
        {-1, 1, "Error!"},
        {DiskFull, 3, "Diskette voll!"},
        {TransferCancelled, 2, "Transfert Annulé par l'Opérateur!"},
        {UnmarkFirst, 2,
         "Rayez l'Inscription des Fichiers Avant de Mettre sur 'Options à Envoyer'!"},
        {RootFullOrPortDefective, 2,
         "Le Répertoire de Base est Plein ou la Prise en Parallèl est Défectueux!"},
    };
    for (const Case& c : cases) {
        // A new host for each case starts the beep count at zero, so the 1 expected below belongs
        // to this message alone.
        test::FakeHost host;
        settings.display_language = static_cast<int16_t>(c.language);
        show_error(c.code);
        EXPECT_EQ(std::string("    ") + c.expected, trimmed_line(25)) << c.code;
        EXPECT_EQ(0x1F, attribute_at(25, 5));
        EXPECT_TRUE(message_row_used);
        EXPECT_EQ(1, host.beeps());
    }
}

TEST_F(ErrorLine, ASecondMessageReplacesTheFirstEntirely) {
    show_error(RootFullOrPortDefective);
    show_error(DiskFull);
    EXPECT_EQ("    Disk Full!", trimmed_line(25));
    // "Disk Full!" ends in column 14, so column 20 shows that the attribute of the first message
    // is cleared too, not just its text.
    EXPECT_EQ(0x07, attribute_at(25, 20));
}

// A note says what was done: on the error row, without a beep, replacing what stood there; one
// too long for the row keeps its end (where a path names the file), with "..." before it.
TEST_F(ErrorLine, ANoteTakesTheRowWithoutABeepAndKeepsTheEndOfALongText) {
    test::FakeHost host;
    show_error(RootFullOrPortDefective);
    show_note("Options Saved in /home/u/.config/td/settings");
    EXPECT_EQ("    Options Saved in /home/u/.config/td/settings", trimmed_line(25));
    EXPECT_EQ(0x1F, attribute_at(25, 5));
    EXPECT_TRUE(message_row_used);
    EXPECT_EQ(1, host.beeps());  // the error's
    const std::string path = "/" + std::string(90, 'd') + "/td/settings";
    show_note(("Options Saved in " + path).c_str());
    // The path has 1 + 90 + 12 = 103 characters, too many for the row. Four blanks, three dots and
    // the last 73 characters fill the 80 columns exactly, so the path loses its first 30.
    EXPECT_EQ("    ..." + path.substr(path.size() - 73), screen_text(25, 1, 80));
}

TEST(ErrorRows, EveryCodeHasItsOwnRowAndTheUnlistedOnesTheGenericRow) {
    const int named[] = {0,  1,  2,  4,  5,  6,  8,  9,  10, 11, 15,
                         16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 100};
    std::set<const MessageRow*> rows;
    for (int code : named) {
        // Rows are told apart by address, so error_row has to return a reference into the table; a
        // copy would break both this test and the comparison with kErrorGeneric.
        const MessageRow* row = &error_row(code);
        EXPECT_NE(&kErrorGeneric, row) << code;
        for (int column : {0, 2, 3})
            EXPECT_NE(nullptr, row->text[column]) << code;
        EXPECT_EQ(nullptr, row->text[1]) << code;
        rows.insert(row);
    }
    // The set drops duplicates, so its size matches the 22 codes only if no two of them share a
    // row.
    EXPECT_EQ(std::size(named), rows.size());
    // The gaps between the named codes, the neighbours of 26 and 100, and a negative code.
    for (int code : {3, 7, 12, 13, 14, 17, 27, 99, 101, -5}) {
        EXPECT_EQ(&kErrorGeneric, &error_row(code)) << code;
    }
}

using Confirm = test::ScreenFixture;

// Each script puts keys that must be ignored before the one that answers: Enter and F1 give 1, Esc
// and F2 give 0.
TEST_F(Confirm, OnlyEnterEscF1AndF2Answer) {
    struct Case {
        void (*script)(test::FakeHost&);
        int answer;
    } cases[] = {
        {[](test::FakeHost& h) { h.text("yn ").key(kKeyEnter); }, 1},
        {[](test::FakeHost& h) { h.text("Y").key(kKeyEsc); }, 0},
        {[](test::FakeHost& h) { h.extended(kScanUp).extended(kScanF1); }, 1},
        {[](test::FakeHost& h) { h.key(kKeyTab).extended(kScanF2); }, 0},
    };
    for (const Case& c : cases) {
        test::FakeHost host;
        c.script(host);
        EXPECT_EQ(c.answer, confirm("\xFE Confirm Exit"));
        // Nothing pending means confirm read as far as the answering key; no exhausted wait means
        // it did not ask for another key after it.
        EXPECT_EQ(0u, host.pending());
        EXPECT_EQ(0, host.exhausted_waits());
    }
}

TEST_F(Confirm, BoxFitsThePromptAndTheBlockCursorSitsOnItsFirstCharacter) {
    test::FakeHost host;
    std::string rows[3];
    int cursor_row = 0, cursor_col = 0, cursor_start = -1;
    uint8_t title_attribute = 0, frame_attribute = 0;
    // The box is only there while confirm waits, since its area is blanked before it returns, so
    // everything is copied from inside the wait and compared afterwards. cursor_start begins at -1
    // so that the expected 0 cannot come from a callback that never ran.
    host.on_wait([&] {
        for (int i = 0; i < 3; ++i)
            rows[i] = screen_text(12 + i, 9, 21);
        // video_hw counts rows and columns from 0, the screen helpers from 1.
        cursor_row = video_hw.cursor_row + 1;
        cursor_col = video_hw.cursor_col + 1;
        cursor_start = video_hw.cursor_start;
        title_attribute = attribute_at(13, 12);
        frame_attribute = attribute_at(12, 10);
    });
    host.key(kKeyEnter);
    // The space after \xFE ends the hex escape; a C directly behind it would be read as another
    // hex digit.
    confirm("\xFE Confirm Exit");  // 14 characters: columns 10 to 28
    EXPECT_EQ(" ┌─────────────────┐ ", rows[0]);
    EXPECT_EQ(" │ ■ Confirm Exit  │ ", rows[1]);
    EXPECT_EQ(" └─────────────────┘ ", rows[2]);
    EXPECT_EQ(13, cursor_row);
    EXPECT_EQ(12, cursor_col);
    EXPECT_EQ(0, cursor_start);
    EXPECT_EQ(0x1E, title_attribute);
    EXPECT_EQ(0x1E, frame_attribute);
}

TEST_F(Confirm, TakesOnlyAKeyPressedAfterTheBoxIsDrawn) {
    test::FakeHost host;
    kbd_type(kKeyEnter);  // typed ahead: thrown away
    host.key(kKeyEsc);
    // The two keys have different answers: 0 is the Esc given during the wait, while the Enter
    // typed ahead would have given 1.
    EXPECT_EQ(0, confirm("\xFE Confirm Exit"));
}

TEST_F(Confirm, LeavesItsAreaBlackAndAsksOnlyTheListsToRedraw) {
    // Filling the screen with x makes visible what confirm touches: its box, 15 + 5 = 20 columns
    // wide, must turn blank, while columns 9 and 30 beside it keep their x.
    fill_rect(1, 1, 25, 80, 'x', 0x1F);
    // Cleared first, so that a flag found true afterwards was set by confirm.
    redraw_menu_bar = redraw_file_list = redraw_tree = false;
    test::FakeHost host;
    host.key(kKeyEnter);
    const char* prompt = "\xFE Confirm Erase";  // 15 characters: the box spans columns 10-29
    EXPECT_EQ(1, confirm(prompt));
    for (int row = 12; row <= 14; ++row) {
        EXPECT_EQ(std::string(20, ' '), screen_text(row, 10, 20));
        EXPECT_TRUE(test::attributes_are(row, 10, 20, 0x07));
        EXPECT_EQ("x", screen_text(row, 9, 1));
        EXPECT_EQ("x", screen_text(row, 30, 1));
    }
    EXPECT_FALSE(redraw_menu_bar);
    EXPECT_TRUE(redraw_file_list);
    EXPECT_TRUE(redraw_tree);
    EXPECT_EQ(video_hw.cursor_start, 0);  // the block cursor stays
}

}  // namespace
}  // namespace td
