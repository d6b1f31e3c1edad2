/*
 * Draws a full page of key help and stays on it until a key closes it. draw_page puts up the lines
 * common to all pages, then those for current_screen, which must be set before show_help is
 * called. Texts are looked up at each drawing, so a language key only has to change the setting
 * and go round the loop.
 */
#include "screen/help.h"

#include <cstring>

#include "keys/keys.h"
#include "screen/boxes.h"
#include "screen/screen_texts.h"
#include "screen/video.h"
#include "state/language.h"
#include "state/redraw.h"

namespace td {

int current_screen = kScreenMainMenu;

namespace {

struct HelpLine {
    int row;
    int column;
    const MessageRow* text;
};

// Lines on every page.
const HelpLine kCommonLines[] = {
    {3, 5, &kHelpAltS},   {3, 35, &kHelpAltF},   {4, 5, &kHelpAltE}, {4, 35, &kHelpAltD},
    {6, 5, &kHelpSelect}, {6, 35, &kHelpCancel}, {7, 5, &kHelpF4},   {8, 5, &kHelpF5},
    {9, 5, &kHelpF6},     {11, 5, &kHelpF9},
};

// Takes row 10, which the common lines leave free; the tables for the tree and the file list start
// at row 12.
const HelpLine kMenuLines[] = {{10, 5, &kHelpF7}};

const HelpLine kTreeLines[] = {
    {12, 5, &kHelpF10Directories},
    {14, 5, &kHelpFlightPlan},
    {15, 5, &kHelpCargoBay},
};

const HelpLine kFileListLines[] = {
    {12, 5, &kHelpF10Files}, {14, 5, &kHelpErase}, {15, 5, &kHelpFlightPlan},
    {16, 5, &kHelpRename},   {17, 5, &kHelpSort},  {18, 5, &kHelpCargoBay},
};

template <size_t N>
void put_lines(const HelpLine (&lines)[N]) {
    for (const HelpLine& line : lines) {
        put_text(line.row, line.column, message_text(*line.text), AttributeRole::Normal);
    }
}

void draw_page() {
    cursor_underline();
    // The box comes first since it blanks the page, and the title and footer then overwrite parts
    // of its edges on rows 1 and 25.
    draw_box(1, 1, 25, 80, attribute_of(AttributeRole::Frame));
    put_text(1, 5, message_text(kHelpTitle), AttributeRole::Title);
    const char* footer = message_text(kHelpFooter);
    put_text(25, 5, footer, AttributeRole::Title);
    put_lines(kCommonLines);
    switch (current_screen) {
        case kScreenMainMenu:
        case kScreenOtherMenu:
            put_lines(kMenuLines);
            break;
        case kScreenTree:
            put_lines(kTreeLines);
            break;
        case kScreenFileList:
            put_lines(kFileListLines);
            break;
        default:
            break;
    }
    set_cursor(25, 3 + static_cast<int>(std::strlen(footer)));
}

}  // namespace

void show_help() {
    for (;;) {
        draw_page();
        if (read_key() != kKeyExtended) break;
        // The scan code is read even when it closes the page, so it is not left for the caller to
        // take as a key.
        const int scan = read_key();
        if (!is_language_key(scan)) break;
        set_display_language(language_for_key(scan));
    }
    clear_screen(kAttrBlank);
    request_full_redraw();
    request_areas(kAreaStatusBox);
}

}  // namespace td
