// The file list panel: the entries of current_path in a framed window, a cursor bar, marks, and
// the keys that lead to every file operation and to the send.
#include "panels/panel.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "dos/dos.h"
#include "dos/names.h"
#include "doscmd/dos_command.h"
#include "files/file_ops.h"
#include "files/files_texts.h"
#include "files/filters.h"
#include "files/sort.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "menus/menu.h"
#include "panels/tree_screen.h"
#include "pc/cp437.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/help.h"
#include "screen/line_editor.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/language.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "transfer/send.h"

namespace td {

// Themed English until the display language is set.
HotLetter hot_letter_table[26] = {{'/', kCmdHelp},  {'?', kCmdHelp},    {'R', kCmdRename},
                                  {'D', kCmdDrive}, {'F', kCmdOptions}, {'E', kCmdErase},
                                  {'S', kCmdSort}};
bool tree_open = false;
bool line_redraw = false;
bool cursor_line = false;
PanelActions panel_actions = {};

namespace {

FileEntry*& list_cursor(ListKind list) {
    return list == ListKind::Files ? file_list.cursor : tree.cursor;
}
int& list_cursor_row(ListKind list) {
    return list == ListKind::Files ? file_list.cursor_row : tree.cursor_row;
}
FileEntry* list_head(ListKind list) {
    return list == ListKind::Files ? file_list.head : tree.head;
}

void draw_line(ListKind list, int row, const FileEntry* entry) {
    if (list == ListKind::Files) {
        draw_entry_line(row, entry);
    } else {
        draw_tree_line(row, entry);
    }
}

bool is_single_dot(const FileEntry& e) {
    return e.name[0] == '.' && e.name[1] != '.';
}

// The row under the frame, which the screen leaves empty, shows the host name of the entry under
// the cursor when the list can show it only by its 8.3 alias ("Long File Name.txt" for
// LOU9CO~1 TXT), from the column of the counts line to the frame's right edge.
constexpr int kHostNameRow = kFrameBottom + 1;
constexpr int kHostNameColumn = kFrameLeft + 2;
constexpr size_t kHostNameCells = kFrameRight - kHostNameColumn + 1;

// A host name (UTF-8) as screen text: a character without a CP437 glyph, or a control
// character, shows as "?"; a name longer than the cells ends with "..".
std::string host_name_text(const char* host) {
    std::string text;
    const size_t n = std::strlen(host);
    for (size_t i = 0; i < n;) {
        const char32_t c = decode_utf8(host, n, i);
        const int b = c < 0x20 ? -1 : unicode_to_cp437(c);
        text += b > 0 ? static_cast<char>(b) : '?';
    }
    if (text.size() > kHostNameCells) text = text.substr(0, kHostNameCells - 2) + "..";
    return text;
}

void show_host_name(ListKind list) {
    fill_cells(kHostNameRow, kFrameLeft, ' ', kAttrBlank, kFrameRight - kFrameLeft + 1);
    const FileEntry* entry = list_cursor(list);
    if (entry == nullptr || is_dot_entry(*entry) || (list == ListKind::Tree && entry->level == 0)) {
        return;
    }
    char path[96];
    if (list == ListKind::Files) {
        const size_t n = std::strlen(current_path);
        format_text(path, sizeof path, "%s%s%s", current_path,
                    n > 0 && current_path[n - 1] == '\\' ? "" : "\\", entry->name);
    } else {
        node_path(entry, path);
    }
    char host[1024];
    if (dos_host_name(path, host, sizeof host) != 1) return;
    const std::optional<std::string> spelling = dos_spelling_of(host);
    if (spelling && equal_ignoring_case(*spelling, entry->name)) return;  // the list shows it
    put_text(kHostNameRow, kHostNameColumn, host_name_text(host).c_str(), AttributeRole::Normal);
}

// Draws the cursor line plain, so the old bar disappears before the cursor moves.
void draw_cursor_plain(ListKind list) {
    cursor_line = false;
    draw_line(list, list_cursor_row(list), list_cursor(list));
}

// A cursor that a page or PgUp left on "." goes on to the next entry, one row down.
void step_off_single_dot(ListKind list) {
    FileEntry*& cursor = list_cursor(list);
    if (list == ListKind::Files && is_single_dot(*cursor) && cursor->next != nullptr) {
        cursor = cursor->next;
        ++list_cursor_row(list);
    }
}

// The last page: the entries that end with the tail, drawn from the bottom row upwards, and the
// cursor on the tail.
void draw_tail_page(ListKind list) {
    FileEntry* tail = list == ListKind::Files ? file_list.tail : tree.tail;
    clear_inside(kListTop, kListLeft, kListBottom, kListRight);
    const FileEntry* e = tail;
    for (int row = kListBottom; row >= kListTop && e != nullptr; --row, e = e->prev) {
        draw_line(list, row, e);
    }
    list_cursor(list) = tail;
    list_cursor_row(list) = kListBottom;
}

void sort_if_keyed() {
    if (sort_key >= 0) sort_file_list(sort_key);
}

// After a scan: sort, redraw the page and the titles.
void show_scanned_list() {
    sort_if_keyed();
    draw_list_page(ListKind::Files);
    draw_panel_titles(ListKind::Files);
}

void full_redraw() {
    clear_top_rows();
    clear_list_area();
    draw_list_frame();
    draw_panel_titles(ListKind::Files);
    redraw_file_list = false;
    sort_if_keyed();
    draw_list_page(ListKind::Files);
}

// Space on a directory: the path moves into it, or up for "..".
void enter_directory(const FileEntry& entry) {
    char old_path[sizeof current_path];
    std::memcpy(old_path, current_path, sizeof old_path);
    if (is_single_dot(entry)) {
        sort_key = -1;
    } else if (std::strcmp(entry.name, "..") == 0) {
        char* cut = std::strrchr(current_path, '\\');
        if (cut != nullptr) {
            // The backslash after the drive's colon stays.
            if (cut == current_path + 2) ++cut;
            *cut = 0;
        }
    } else {
        const size_t n = std::strlen(current_path);
        const bool ends_with_backslash = n > 0 && current_path[n - 1] == '\\';
        // A directory too deep to become the DOS current directory is not listed: names in the
        // list would reach the files of the directory DOS stayed in.
        if (n + (ends_with_backslash ? 0 : 1) + std::strlen(entry.name) >
            static_cast<size_t>(kMaxPathLength)) {
            show_error(PathTooLong);
            return;
        }
        if (!ends_with_backslash) std::strcat(current_path, "\\");
        std::strcat(current_path, entry.name);
    }
    scan_directory();
    // A subdirectory lists at least "." and "..": nothing at all means it could not be read (it
    // has gone, or may not be entered), so the list goes back to where it was.
    if (file_list.entry_count == 0 && std::strlen(current_path) > 3) {
        std::memcpy(current_path, old_path, sizeof old_path);
        scan_directory();
        show_error(DirectoryNotFound);
    }
    show_scanned_list();
}

void space_key() {
    FileEntry* entry = file_list.cursor;
    if (entry == nullptr || is_system_file(*entry) != 0) return;
    if (is_directory(*entry)) {
        enter_directory(*entry);
        return;
    }
    entry->mark = entry->mark != 0 ? 0 : 1;
}

void toggle_options_in_panel() {
    if (count_marked() > 0) {
        show_error(UnmarkFirst);
        return;
    }
    settings.send_options_on = settings.send_options_on != 0 ? 0 : 1;
    scan_directory();
    show_scanned_list();
    request_areas(kAreaSendOptionRows);
}

// The panel's extended keys; returns true when the panel is to be left.
bool extended_key(int scan);

// Enter and F1: the marked entries go to the send loop.
bool send_key() {
    file_list.marked_count = count_marked();
    if (file_list.marked_count == 0) {
        show_error(NoFilesSelected);
        return false;
    }
    send_marked_files(file_list.marked_count);
    return true;
}

bool leave_key() {
    clear_list_area();
    return true;
}

bool extended_key(int scan) {
    if (move_list_cursor(ListKind::Files, scan) || switch_list_language(ListKind::Files, scan)) {
        return false;
    }
    switch (scan) {
        case kScanF1:
            return send_key();
        case kScanF2:
            return leave_key();
        case kScanF4:
            dos_command();
            redraw_file_list = true;
            return false;
        case kScanF5:
            reread_drive();
            show_scanned_list();
            return false;
        case kScanF6:
            if (tree_open) return false;
            tree_open = true;
            if (open_tree() == 1) {
                tree_open = false;
                return true;
            }
            tree_open = false;
            clear_list_area();
            return false;
        case kScanF9:
            toggle_options_in_panel();
            return false;
        case kScanF10:
            mark_all_files();
            return false;
        default:
            line_redraw = false;
            return false;
    }
}

// The panel's character keys, translated; returns true when the panel is to be left.
bool character_key(int command) {
    if (open_list_options(command)) return false;
    switch (command) {
        case kKeyEnter:
            return send_key();
        case kKeyEsc:
            return leave_key();
        case kKeySpace:
            space_key();
            return false;
        case kCmdHelp:
            current_screen = kScreenFileList;
            show_help();
            return false;
        case kCmdDrive:
            enter_drive_directory();
            draw_panel_titles(ListKind::Files);
            return false;
        case kCmdErase:
            erase_entry();
            return false;
        case kCmdRename:
            if (file_list.cursor != nullptr && !is_dot_entry(*file_list.cursor) &&
                rename_entry() == 1) {
                draw_entry_line(file_list.cursor_row, file_list.cursor);
            }
            return false;
        case kCmdSort:
            if (file_list.head != nullptr) {
                clear_list_area();
                sort_key = run_menu(sort_menu_def);
            }
            return false;
        default:
            line_redraw = false;
            return false;
    }
}

}  // namespace

void set_panel_letters(int language) {
    static const char kLetters[4][5] = {
        // rename, drive, options, erase, sort
        {'R', 'D', 'F', 'E', 'S'},
        {'R', 'D', 'O', 'E', 'S'},
        {'N', 'L', 'O', 'E', 'T'},
        {'N', 'L', 'O', 'A', 'S'},
    };
    const int l = language >= 0 && language <= 3 ? language : 0;
    const int commands[5] = {kCmdRename, kCmdDrive, kCmdOptions, kCmdErase, kCmdSort};
    int i = 0;
    hot_letter_table[i++] = {'/', kCmdHelp};
    hot_letter_table[i++] = {'?', kCmdHelp};
    for (int k = 0; k < 5; ++k) {
        hot_letter_table[i++] = {static_cast<uint8_t>(kLetters[l][k]), commands[k]};
    }
    while (i < 26)
        hot_letter_table[i++] = {0, 0};
}

int translate_panel_key(int key) {
    if (key == kKeyEnter || key == kKeyEsc || key == kKeySpace) return key;
    const int upper = key >= 'a' && key <= 'z' ? key - 32 : key;
    for (const HotLetter& h : hot_letter_table) {
        if (h.key == 0) break;
        if (h.key == upper) return h.command;
    }
    return -1;
}

int keypad_scan_code(int key) {
    switch (key) {
        case '1':
            return kScanEnd;
        case '2':
            return kScanDown;
        case '3':
            return kScanPgDn;
        case '4':
            return kScanLeft;
        case '6':
            return kScanRight;
        case '7':
            return kScanHome;
        case '8':
            return kScanUp;
        case '9':
            return kScanPgUp;
        default:
            return 0;
    }
}

void format_date(uint16_t date, char* out) {
    format_text(out, 9, "%02d-%02d-%02d", date_month(date), date_day(date), date_year(date) % 100);
}

void format_time(uint16_t time, char* out) {
    const int hour = time_hour(time);
    const int minute = time_minute(time);
    format_text(out, 7, "%2d:%02d%s", (hour > 12 ? hour - 12 : hour) % 100, minute % 100,
                hour < 12 ? "a" : "p");
}

void format_entry_line(const FileEntry& entry, char* out) {
    char text[40];
    if (is_directory(entry)) {
        format_text(text, sizeof text, "%-12s %s", entry.name, "   <DIR>");
    } else {
        char base[9];
        char ext[4];
        split_name(entry.name, base, ext);
        // Trailing pad blanks of the parts stay: "%-8s" of the part is the padded part itself.
        const char hidden = (entry.attribute & kAttrHidden) != 0 ? '*' : ' ';
        // The size column has seven cells: a size of eight or more digits widens the line, one
        // cell a digit, over the frame and beyond it (ten digits at the most: 46 columns).
        format_text(text, sizeof text, "%-8s %-3s%c %7lu", base, ext, hidden,
                    static_cast<unsigned long>(entry.size));
    }
    char date[9];
    char time[7];
    format_date(entry.date, date);
    format_time(entry.time, time);
    format_text(out, 64, " %s  %s  %s ", text, date, time);
}

void draw_entry_line(int row, const FileEntry* entry) {
    if (entry == nullptr) return;
    char line[64];
    format_entry_line(*entry, line);
    put_text(row, kListLeft, line, list_line_role(*entry));
}

AttributeRole list_line_role(const FileEntry& entry) {
    if (cursor_line) return entry.mark != 0 ? AttributeRole::Blink : AttributeRole::Field;
    return entry.mark != 0 ? AttributeRole::Field : AttributeRole::Normal;
}

void draw_panel_titles(ListKind list) {
    const bool files = list == ListKind::Files;
    clear_title_row();
    fill_cells(kFrameBottom, kFrameLeft + 2, '\xC4', attribute_of(AttributeRole::Frame), 38);
    put_text(kFrameTop, kFrameLeft + 2, message_text(files ? kPanelHeader : kTreeHeader),
             AttributeRole::Title);
    const char* title = message_text(files ? kPanelTitle : kTreeTitle);
    put_padded(1, 2, title, AttributeRole::Field);
    put_padded(1, static_cast<int>(std::strlen(title)) + 3, message_text(kPanelPrompt),
               AttributeRole::Field);
    char first[24];
    char second[24];
    if (files) {
        show_path_and_space();
        format_text(first, sizeof first, "%ld", static_cast<long>(file_list.file_count));
        format_text(second, sizeof second, "%llu",
                    static_cast<unsigned long long>(disk_figures.listed_bytes));
    } else {
        format_text(first, sizeof first, "%ld", static_cast<long>(tree.dir_count) + 1);
        format_text(second, sizeof second, "%ld", static_cast<long>(tree.tree_file_count));
    }
    const char* figures[] = {first, second};
    char counts[80];
    fill_in(counts, sizeof counts, message_text(files ? kPanelCounts : kTreeCounts), figures, 2);
    put_text(kFrameBottom, kFrameLeft + 2, counts, AttributeRole::Title);
}

void draw_list_page(ListKind list) {
    clear_inside(kListTop, kListLeft, kListBottom, kListRight);
    FileEntry*& cursor = list_cursor(list);
    int& row = list_cursor_row(list);
    if (cursor == nullptr) return;
    FileEntry* top = cursor;
    int above = 0;
    while (above < row - kListTop && top->prev != nullptr) {
        top = top->prev;
        ++above;
    }
    row = kListTop + above;  // the cursor stands where it is drawn
    int r = kListTop;
    for (const FileEntry* e = top; e != nullptr && r <= kListBottom; e = e->next, ++r) {
        draw_line(list, r, e);
    }
    step_off_single_dot(list);
}

void list_line_up(ListKind list) {
    FileEntry*& cursor = list_cursor(list);
    int& row = list_cursor_row(list);
    if (cursor == nullptr) return;
    if (cursor->prev == nullptr) {
        cursor = list_head(list);
        row = kListTop;
        return;
    }
    cursor = cursor->prev;
    --row;
    if (row < kListTop) {
        row = kListTop;
        scroll_window(kListTop, kListLeft, kListBottom, kListRight, kScrollDown, 1);
        draw_line(list, kListTop, cursor);
    }
}

void list_line_down(ListKind list) {
    FileEntry*& cursor = list_cursor(list);
    int& row = list_cursor_row(list);
    if (cursor == nullptr || cursor->next == nullptr) return;
    cursor = cursor->next;
    ++row;
    if (row > kListBottom) {
        row = kListBottom;
        scroll_window(kListTop, kListLeft, kListBottom, kListRight, kScrollUp, 1);
        draw_line(list, kListBottom, cursor);
    }
}

ListKey read_list_key() {
    const int key = read_key();
    clear_message_row();
    if (key == 0) return {read_key(), 0};
    if (const int scan = keypad_scan_code(key); scan != 0) return {scan, 0};
    return {0, translate_panel_key(key)};
}

bool move_list_cursor(ListKind list, int scan) {
    FileEntry* cursor = list_cursor(list);
    if (cursor == nullptr) return false;
    const bool back = cursor->prev != nullptr && !is_dot_entry(*cursor);
    switch (scan) {
        case kScanHome:
            if (!back) return true;
            draw_cursor_plain(list);
            list_cursor(list) = list_head(list);
            list_cursor_row(list) = kListTop;
            draw_list_page(list);
            return true;
        case kScanUp:
            if (cursor->prev == nullptr) return true;
            draw_cursor_plain(list);
            list_line_up(list);
            return true;
        case kScanPgUp:
            if (!back) return true;
            draw_cursor_plain(list);
            for (int i = 0; i < kListLines - 1; ++i)
                list_line_up(list);
            step_off_single_dot(list);
            return true;
        case kScanEnd: {
            if (cursor->next == nullptr) return true;
            draw_cursor_plain(list);
            // A list shorter than the window shows all of it: the cursor steps down to the tail.
            const int count = list == ListKind::Files ? file_list.entry_count : tree.dir_count;
            if (count < kListLines) {
                for (int i = 0; i < kListLines - 1; ++i)
                    list_line_down(list);
            } else {
                draw_tail_page(list);
            }
            return true;
        }
        case kScanDown:
        case kScanPgDn:
            if (cursor->next == nullptr) return true;
            draw_cursor_plain(list);
            for (int i = 0; i < (scan == kScanDown ? 1 : kListLines - 1); ++i)
                list_line_down(list);
            return true;
        default:
            return false;
    }
}

bool switch_list_language(ListKind list, int scan) {
    if (scan != kScanAltE && scan != kScanAltS && scan != kScanAltD && scan != kScanAltF) {
        return false;
    }
    set_display_language(language_for_key(scan));
    request_areas(kAreaStatusBox);
    (list == ListKind::Files ? redraw_file_list : redraw_tree) = true;
    return true;
}

bool open_list_options(int command) {
    if (command != kCmdOptions) return false;
    clear_list_area();
    if (panel_actions.options_menu != nullptr) panel_actions.options_menu();
    return true;
}

void draw_list_cursor_line(ListKind list) {
    if (line_redraw) {
        cursor_line = true;
        draw_line(list, list_cursor_row(list), list_cursor(list));
        cursor_line = false;
        show_host_name(list);
    }
    line_redraw = true;
}

void draw_list_frame() {
    draw_box(kFrameTop, kFrameLeft, kFrameBottom, kFrameRight, attribute_of(AttributeRole::Frame));
}

void mark_all_files() {
    file_list.mark_all = !file_list.mark_all;
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (is_directory(*e) || is_system_file(*e) != 0) continue;
        if (!file_list.mark_all) {
            e->mark = 0;
        } else if (settings.send_options_on != 0) {
            apply_send_filters(*e);
        } else {
            e->mark = 1;
        }
    }
    file_list.marked_count = count_marked();
    draw_list_page(ListKind::Files);
}

void file_panel() {
    redraw_file_list = true;
    line_redraw = true;
    file_list.marked_count = count_marked();
    for (;;) {
        if (file_list.head == nullptr || file_list.cursor == nullptr) return;
        cursor_block();
        if (redraw_file_list) full_redraw();
        draw_list_cursor_line(ListKind::Files);
        set_cursor(file_list.cursor_row, kListLeft);

        const ListKey key = read_list_key();
        if (key.scan != 0 ? extended_key(key.scan) : character_key(key.command)) return;
    }
}

void reset_file_screens() {
    set_panel_letters(kThemedEnglish);
    tree_open = false;
    line_redraw = false;
    cursor_line = false;
}

}  // namespace td
