/*
 * Drives the one-line editor and the boxed prompt around it with scripted keys, then checks the
 * result, the buffer, the beeps and the screen. A script is queued on the fake host before the
 * call, and the editor works directly in the caller's buffer. The result is 1 for an accepted line
 * and -1 for a cancelled one, and what was typed stays in the buffer either way. The prompt blanks
 * its rows before it returns, so its box is looked at from wait callbacks.
 */
#include "screen/line_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keys/keys.h"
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

// A keystroke of a script: an ordinary key, or (with ext) an extended key's scan code.
struct Key {
    int code;
    bool ext = false;
};
Key ext(int scan) {
    return {scan, true};
}

// Queues the whole script up front; the editor then takes the keys in this order.
void type_keys(test::FakeHost& host, const std::vector<Key>& keys) {
    for (const Key& k : keys) {
        if (k.ext) {
            host.extended(k.code);
        } else {
            host.key(k.code);
        }
    }
}

using LineEditor = test::ScreenFixture;

// Each case runs one script on a fresh host. Traced for "backspace deletes left": End puts the
// cursor behind ABC, the first backspace leaves AB, Left moves onto the B, and the second
// backspace removes the A, leaving B.
TEST_F(LineEditor, KeysOfTheEditorTable) {
    const Key home = ext(kScanHome), end = ext(kScanEnd), left = ext(kScanLeft),
              right = ext(kScanRight), ins = ext(kScanIns), del = ext(kScanDel),
              ctrl_end = ext(kScanCtrlEnd), enter{kKeyEnter}, bs{kKeyBackspace}, tab{kKeyTab};
    struct Case {
        const char* name;
        const char* initial;
        int max_length;
        int upper;
        std::vector<Key> keys;
        int result;
        // Expected buffer after the call, for cancelled edits too.
        const char* text;
        // Counts refused characters: with AB in a field of 2, a C typed at the end, or anywhere in
        // insert mode, finds no room and beeps once. Overwriting the last character is still
        // allowed and silent.
        int beeps;
    } cases[] = {
        {"full field, one more at the end", "AB", 2, 0, {end, {'C'}, enter}, 1, "AB", 1},
        {"full field in insert mode", "AB", 2, 0, {ins, home, {'C'}, enter}, 1, "AB", 1},
        {"over the last character of a full field",
         "AB",
         2,
         0,
         {end, left, {'Z'}, enter},
         1,
         "AZ",
         0},
        {"overwrite from the start", "ABC", 5, 0, {{'x'}, {'y'}, enter}, 1, "xyC", 0},
        {"overwrite appends at the end", "AB", 5, 0, {end, {'c'}, {'d'}, enter}, 1, "ABcd", 0},
        {"insert moves the rest right", "AC", 5, 0, {ins, right, {'B'}, enter}, 1, "ABC", 0},
        {"insert toggled back off", "AC", 5, 0, {ins, ins, right, {'B'}, enter}, 1, "AB", 0},
        {"tab past the end stops behind the text", "ABC", 10, 0, {tab, {'x'}, enter}, 1, "ABCx", 0},
        {"tab inside the text", "ABCDEFGHIJ", 12, 0, {tab, {'x'}, enter}, 1, "ABCDEFGHxJ", 0},
        {"backspace at the start does nothing", "AB", 5, 0, {bs, enter}, 1, "AB", 0},
        {"backspace deletes left", "ABC", 5, 0, {end, bs, left, bs, enter}, 1, "B", 0},
        {"delete at the cursor", "ABC", 5, 0, {right, del, enter}, 1, "AC", 0},
        {"delete at the end does nothing", "ABC", 5, 0, {end, del, enter}, 1, "ABC", 0},
        {"ctrl+end cuts to the end",
         "ABCDEF",
         8,
         0,
         {right, right, ctrl_end, {'z'}, enter},
         1,
         "ABz",
         0},
        {"left stops at the start", "AB", 5, 0, {left, left, {'X'}, enter}, 1, "XB", 0},
        {"right stops at the end", "AB", 5, 0, {right, right, right, {'X'}, enter}, 1, "ABX", 0},
        {"upper folds a-z only", "", 5, 1, {{'a'}, {0x82}, {'z'}, {'1'}, enter}, 1, "A\x82Z1", 0},
        {"letters kept as typed", "", 5, 0, {{'a'}, {'B'}, enter}, 1, "aB", 0},
        {"control codes and other extended keys are ignored",
         "AB",
         5,
         0,
         {{1}, {31}, ext(kScanF9), ext(kScanUp), enter},
         1,
         "AB",
         0},
        {"F1 accepts", "AB", 5, 0, {{'Q'}, ext(kScanF1)}, 1, "QB", 0},
        {"Esc cancels and keeps the text", "", 5, 0, {{'Q'}, {kKeyEsc}}, -1, "Q", 0},
        {"F2 cancels", "AB", 5, 0, {ext(kScanF2)}, -1, "AB", 0},
    };
    for (const Case& c : cases) {
        test::FakeHost host;
        type_keys(host, c.keys);
        char buffer[80];
        std::strcpy(buffer, c.initial);
        EXPECT_EQ(c.result, edit_line(2, 4, buffer, c.max_length, c.upper)) << c.name;
        EXPECT_STREQ(c.text, buffer) << c.name;
        EXPECT_EQ(c.beeps, host.beeps()) << c.name;
        // Each script ends with a key that closes the editor, so a wait on an empty queue would
        // mean that this key was not acted on.
        EXPECT_EQ(0, host.exhausted_waits()) << c.name;
        // What is on the screen is the text.
        EXPECT_EQ(test::from_cp437(buffer),
                  screen_text(2, 4, static_cast<int>(std::strlen(buffer))))
            << c.name;
    }
}

TEST_F(LineEditor, FieldIsDrawnWithAMarginAndTheCursorFollowsTheIndex) {
    test::FakeHost host;
    std::vector<int> cursor_columns;
    // One entry per key wait, taken before the key is handled, so the first is the starting
    // position.
    host.on_wait([&] { cursor_columns.push_back(video_hw.cursor_col + 1); });
    host.extended(kScanEnd).extended(kScanIns).key(kKeyEnter);
    char buffer[16] = "ABC";
    edit_line(6, 10, buffer, 5, 0);
    // The field starts in column 10; End moves the cursor behind the three letters, 10 + 3 = 13,
    // and Ins leaves it there.
    EXPECT_EQ((std::vector<int>{10, 13, 13}), cursor_columns);
    EXPECT_TRUE(test::attributes_are(6, 9, 7, 0x71));  // columns 9-15: max_length + 2 cells
    // Columns 8 and 16 lie just outside the field and must keep the attribute of the empty screen.
    EXPECT_EQ(0x07, attribute_at(6, 8));
    EXPECT_EQ(0x07, attribute_at(6, 16));
    // Insert mode is left on at return: the half cursor stays.
    EXPECT_EQ(4, video_hw.cursor_start);
}

// The columns follow display_language from 0 to 3. The German one is empty, so message_text falls
// back to the French title.
const MessageRow kDriveTitle = {{"Enter─Cargo─Bay─Location─(Drive and Directory)"_cp,
                                 "Enter─Drive─and─Directory"_cp, "Entrez─Lecteur─et─Répertoire"_cp,
                                 nullptr}};

using Prompt = test::ScreenFixture;

TEST_F(Prompt, BoxTitleAndHintAndTheTopRowsBlankAfterwards) {
    settings.display_language = 0;
    test::FakeHost host;
    std::string top, hint;
    // The box exists only while the prompt waits, so it is copied here; the last wait, just before
    // Esc, is the one that counts.
    host.on_wait([&] {
        top = trimmed_line(1);
        hint = trimmed_line(4);
    });
    host.text("C:\\DATA  ").key(kKeyEsc);
    // 64 characters and the terminating zero.
    char buffer[65] = "";
    EXPECT_EQ(-1, prompt_line(buffer, kDriveTitle, 64, 1));
    EXPECT_STREQ("C:\\DATA", buffer);  // trailing blanks removed on cancel too
    // 64 + 6 columns wide; the title sits on the top frame line.
    EXPECT_EQ("┌─Enter─Cargo─Bay─Location─(Drive and Directory)─────────────────────┐", top);
    EXPECT_EQ("  Ctrl+End clears from cursor to end of line", hint);
    // Rows 1 and 4 stand for the box and the hint under it, both of which must be gone.
    EXPECT_EQ(std::string(80, ' '), test::screen_line(1));
    EXPECT_EQ(std::string(80, ' '), test::screen_line(4));
    EXPECT_TRUE(redraw_menu_bar && redraw_file_list && redraw_tree);
}

// The box is 6 columns wider than the longer of title and field: the first title has 47
// characters, giving 53, and "Short" gives 5 + 6 = 11. The last has 77 and would need 83, so the
// right edge is held at 80.
TEST_F(Prompt, TitleWiderThanTheFieldWidensTheBoxButNeverPastColumn80) {
    struct Case {
        // The first title is split after \xC4 because the D of Date is a hex digit and would
        // otherwise be read as part of the escape.
        const char* title;
        int max_length;
        int right;
    } cases[] = {
        {"Enter\xC4"
         "Date\xC4Relationship\xC4( >, <, =, >=, <=, <> )",
         2, 53},
        {"Short", 2, 11},
        {"A title far too wide to fit on one frame line of an eighty column text screen", 12, 80},
    };
    for (const Case& c : cases) {
        // Only the first column is filled; the fallback in message_text reaches it from any
        // language.
        const MessageRow title = {{c.title, nullptr, nullptr, nullptr}};
        test::FakeHost host;
        std::string top_right, beyond;
        host.on_wait([&] {
            top_right = screen_text(3, c.right, 1);
            // With the corner in column 80 there is no cell to its right to look at.
            beyond = c.right < 80 ? screen_text(3, c.right + 1, 1) : "";
        });
        host.key(kKeyEnter);
        char buffer[16] = "";
        prompt_line(buffer, title, c.max_length, 1);
        EXPECT_EQ("┘", top_right) << c.title;
        if (c.right < 80) {
            EXPECT_EQ(" ", beyond) << c.title;
        }
    }
}

TEST_F(Prompt, LanguageKeyKeepsTheTextAndTheCursorAndRedrawsInTheNewLanguage) {
    settings.display_language = 1;
    test::FakeHost host;
    std::string title_after, label_after, hint_after;
    // Left puts the cursor on the D, index 4, before Alt+F switches the language in mid-edit.
    host.text("C:\\TD").extended(kScanLeft).extended(kScanAltF);
    host.on_wait([&] {
        if (host.pending() == 1) {  // the last key is next: look at the redrawn screen
            title_after = trimmed_line(1);
            label_after = screen_text(21, 7, 28);
            hint_after = trimmed_line(4);
        }
    });
    host.key('X').key(kKeyEnter);
    char buffer[65] = "";
    // The X lands on index 4, so the redraw kept both the text and the position.
    EXPECT_EQ(1, prompt_line(buffer, kDriveTitle, 64, 1));
    EXPECT_STREQ("C:\\TX", buffer);  // overwrite at the kept cursor
    EXPECT_EQ(2, settings.display_language);
    EXPECT_EQ(0, title_after.find("┌─Entrez─Lecteur─et─Répertoire──"));
    // This label belongs to the status box on row 21, so the language key redraws more than the
    // prompt itself.
    EXPECT_EQ("Le─Lecteur─et─le─Répertoire:", label_after);
    EXPECT_EQ("  Ctrl+End va nettoyer le texte à la fin de la ligne", hint_after);
}

using TextHelpers = test::ScreenFixture;

TEST_F(TextHelpers, PutPaddedAndTrim) {
    put_text(4, 1, "xxxxxxxx", AttributeRole::Normal);
    // The text goes to column 3 with one blank on either side, so "Hi" takes columns 2 to 5, and
    // the blanks get the Field attribute too.
    put_padded(4, 3, "Hi", AttributeRole::Field);
    EXPECT_EQ("x Hi xxx", screen_text(4, 1, 8));
    EXPECT_TRUE(test::attributes_are(4, 2, 4, 0x71));
    EXPECT_EQ(0x1F, attribute_at(4, 6));

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"AB  ", "AB"}, {"   ", ""}, {"", ""}, {" A B", " A B"}};
    // Covers a text of blanks only, where trimming has to stop at the start of the string, and a
    // leading blank, which must stay.
    for (const Case& c : cases) {
        char text[16];
        std::strcpy(text, c.in);
        trim_trailing_blanks(text);
        EXPECT_STREQ(c.out, text);
    }
}

}  // namespace
}  // namespace td
