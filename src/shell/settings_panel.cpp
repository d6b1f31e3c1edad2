// The settings panel on the right of the main screen: every setting with a mark under "On" or
// "Off", the send options with their pattern and date, and the transfer port.
#include "shell/settings_panel.h"

#include <cstdio>

#include "files/file_ops.h"
#include "files/filters.h"
#include "keys/macro.h"
#include "link/ports.h"
#include "menus/menu.h"
#include "pc/cp437.h"
#include "screen/boxes.h"
#include "screen/messages.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "shell/shell_texts.h"
#include "state/settings.h"

namespace td {

namespace {

// Screen cells count from 1. The mark columns must stay under the words of kPanelOnOffLine, which
// is drawn from column 48.
constexpr int kTop = 5;
constexpr int kLeft = 46;
constexpr int kBottom = 20;
constexpr int kRight = 80;
constexpr int kLabelColumn = 49;
constexpr int kOnColumn = 68;
constexpr int kOffColumn = 73;
constexpr int kValueColumn = 64;
constexpr int kDateColumn = 67;

const char* const kRelationTexts[6] = {">", "<", ">=", "<=", "<>", "="};

// The setting is an index into the table, so 3 gives "<="; a value outside 0 to 5 shows nothing
// instead of reading past it.
const char* relation_text() {
    const int r = settings.date_relation;
    return r >= 0 && r < 6 ? kRelationTexts[r] : "";
}

void put_blanks(int row, int column, int count) {
    fill_cells(row, column, ' ', attribute_of(AttributeRole::Normal), count);
}

// Blanks the opposite column as well, otherwise a switched setting would show both its old and new
// mark.
void draw_mark(int row, bool on) {
    put_text(row, on ? kOnColumn : kOffColumn, "▀"_cp,
             on ? AttributeRole::OnMark : AttributeRole::OffMark);
    put_blanks(row, on ? kOffColumn : kOnColumn, 1);
}

// A label taken from a menu entry text; nothing when the menu has no texts yet.
void draw_label(int row, const MenuDef& menu, int item) {
    if (menu.texts[item] != nullptr)
        put_text(row, kLabelColumn, menu.texts[item], AttributeRole::Normal);
}

// The names follow 115,200 divided by the divisor, as 115,200 / 12 = 9,600. Divisor 1 has no case
// and takes the default, as would an unlisted value.
const char* serial_speed_name(int divisor) {
    switch (divisor) {
        case 2:
            return "56,000 baud";
        case 3:
            return "38,400 baud";
        case 6:
            return "19,200 baud";
        case 12:
            return "9,600 baud";
        default:
            return "115,200 baud";
    }
}

}  // namespace

void draw_receive_option_rows() {
    draw_mark(6, settings.auto_receive != 0);
    draw_mark(7, settings.skip_duplicates != 0);
}

void draw_video_macro_rows() {
    draw_mark(8, settings.fast_video != 0);
    // Recording is the macro's live state, not a saved setting, so this row must be redrawn when
    // recording starts or stops.
    draw_mark(9, macro.recording);
    draw_mark(10, settings.macro_trace != 0);
}

void draw_send_option_rows() {
    const bool in_force = settings.send_options_on != 0;
    const bool values[4] = {settings.modified_only != 0, settings.reset_archive != 0,
                            settings.hidden_mask != kHiddenOff, settings.same_name_directory != 0};
    draw_mark(11, in_force);
    for (int i = 0; i < 4; ++i)
        draw_mark(12 + i, values[i]);
    // Columns 64 to 79, up to the frame at 80, so a shorter pattern leaves nothing of a longer
    // one.
    put_blanks(16, kValueColumn, 16);
    // Columns 64 to 66 hold the relation and the gap before the date at 67. Without this, changing
    // "<>" to "=" would leave "=>" on screen.
    put_blanks(17, kValueColumn, 3);
    // Send options not in force show their values as an "X" and in the title colour.
    const AttributeRole role = in_force ? AttributeRole::Normal : AttributeRole::Title;
    if (!in_force) {
        // Runs after draw_mark, which has cleared the opposite column; the "X" then replaces the
        // mark in the same cell.
        for (int i = 0; i < 4; ++i)
            put_text(12 + i, values[i] ? kOnColumn : kOffColumn, "X", role);
    }
    char pattern[kPatternBytes];
    settings_pattern_text(pattern);
    put_text(16, kValueColumn, pattern, role);
    put_text(17, kValueColumn, relation_text(), role);
    put_text(17, kDateColumn, filter_date_text, role);
}

void draw_port_line() {
    // Columns 48 to 79, inside the frame. The buffer below holds the same 32 characters and a
    // terminator, so snprintf cuts a longer line before it reaches column 80.
    put_blanks(19, 48, 32);
    const bool parallel = link_kind != kSerialLink;
    const char* speed =
        parallel ? message_text(kPanelWarpSpeed) : serial_speed_name(settings.baud_divisor);
    const int index = settings.port_index;
    const char* port = "";
    // The index is checked before the menu text is used; a bad index or a menu without texts
    // leaves the port name empty.
    if (index >= 0 && index < kMenuMaxEntries && port_menu_def.texts[index] != nullptr) {
        port = port_menu_def.texts[index] + 3;  // "A) LPT1" without "A) "
    }
    // Only a parallel port has a type, so a serial line ends after the port name.
    const char* type = !parallel ? "" : settings.parallel_type == 0 ? "(QUADRAM)" : "(IBM)";
    char line[33];
    if (link_port_installed()) {
        std::snprintf(line, sizeof line, "%s %s %s %s", speed, message_text(kPanelOn), port, type);
    } else {
        // No speed and no type for a port that is not there: nothing would go at that speed.
        std::snprintf(line, sizeof line, "%s %s", port, message_text(kPanelNotAvailable));
    }
    put_text(19, 48, line, AttributeRole::Normal);
}

void draw_status_area() {
    draw_status_box();
    refresh_disk_figures();
    draw_settings_panel();
}

void draw_settings_panel() {
    // The frame comes first because the titles and dividers are written over its cells. The
    // heading in turn covers the start of the on/off line, and the rows drawn last put a mark into
    // the gap of the row 11 divider.
    draw_box(kTop, kLeft, kBottom, kRight, attribute_of(AttributeRole::Frame));
    put_text(5, 48, message_text(kPanelOnOffLine), AttributeRole::Title);
    put_text(5, 48, message_text(kPanelHeading), AttributeRole::Title);
    put_text(11, 46, message_text(kPanelSendOptions), AttributeRole::Title);
    put_text(18, 46, "├─────────────────────────────────┤"_cp, AttributeRole::Title);

    draw_label(6, receive_options_menu_def, 0);
    draw_label(7, receive_options_menu_def, 1);
    draw_label(8, video_menu_def, 1);
    draw_label(9, macro_menu_def, 1);
    draw_label(10, macro_menu_def, 2);
    // Six labels fill rows 12 to 17, but only the first four have marks; the last two stand before
    // the pattern and the date.
    for (int i = 0; i < 6; ++i)
        draw_label(12 + i, send_options_menu_def, i);

    draw_port_line();
    draw_send_option_rows();
    draw_receive_option_rows();
    draw_video_macro_rows();
}

}  // namespace td
