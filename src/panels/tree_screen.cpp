// The directory tree screen: the tree of the drive in the list window, its cursor and marks, and
// the keys that lead to the directory send.
#include "panels/tree_screen.h"

#include <cstring>

#include "doscmd/dos_command.h"
#include "files/file_list.h"
#include "files/files_texts.h"
#include "panels/panel.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/help.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/language.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "transfer/send.h"

namespace td {

namespace {

constexpr int kPageLines = 16;

void draw_cursor_plain() {
    cursor_line = false;
    draw_tree_line(tree.cursor_row, tree.cursor);
}

void redraw_whole_tree() {
    clear_top_rows();
    draw_box(2, 2, 19, 44, attribute_of(AttributeRole::Frame));
    draw_panel_titles(ListKind::Tree);
    draw_list_page(ListKind::Tree);
    redraw_tree = false;
}

}  // namespace

int open_tree() {
    if (tree.dir_count == 0 && read_tree() != 1) {
        scan_directory();  // reading freed the list: bring it back
        return 0;
    }
    const int result = tree_screen();
    if (tree.cursor != nullptr) {
        // The list moves to the cursor's directory only when that can be the current directory.
        if (node_path_fits(tree.cursor)) {
            node_path(tree.cursor, current_path);
        } else {
            show_error(PathTooLong);
        }
    }
    scan_directory();
    return result;
}

int format_tree_line(const FileEntry& node, char* text) {
    int indent = 2 * node.level - 2;
    if (indent < 0) indent = 0;
    const char* connector = "  ";
    if (node.level == 1) {
        connector = "──"_cp;
    } else if (node.level > 1) {
        connector = node.next != nullptr && node.next->level == node.level ? "├─"_cp : "└─"_cp;
    }
    if (indent > 26) {
        indent = 26;
        connector = "..";
    }
    format_text(text, 40, "%s%s ", connector, node.name);
    return 3 + indent;
}

void draw_tree_line(int row, const FileEntry* node) {
    if (node == nullptr) return;
    char text[40];
    const int column = format_tree_line(*node, text);
    put_text(row, column, text, AttributeRole::Normal);
    set_cursor(row, column);
    const AttributeRole role =
        cursor_line ? (node->mark != 0 ? AttributeRole::Blink : AttributeRole::Field)
                    : (node->mark != 0 ? AttributeRole::Field : AttributeRole::Normal);
    put_text(row, column + 1, text + 1, role);
    char path[81];
    node_path(node, path);
    show_path(path);
}

int tree_screen() {
    redraw_tree = true;
    line_redraw = true;
    for (;;) {
        if (tree.dir_count == 0 || tree.cursor == nullptr) return 0;
        if (redraw_tree) redraw_whole_tree();
        if (line_redraw) {
            cursor_line = true;
            draw_tree_line(tree.cursor_row, tree.cursor);
            cursor_line = false;
        }
        line_redraw = true;
        cursor_block();

        int key = read_key();
        clear_message_row();
        int scan = -1;
        if (key == 0) {
            scan = read_key();
        } else if (const int keypad = keypad_scan_code(key); keypad != 0) {
            scan = keypad;
        }
        if (scan < 0) {
            switch (translate_panel_key(key)) {
                case kKeyEnter:
                    scan = kScanF1;
                    break;
                case kKeyEsc:
                    return 0;
                case kKeySpace:
                    tree.cursor->mark = tree.cursor->mark != 0 ? 0 : 1;
                    continue;
                case kCmdHelp:
                    current_screen = kScreenTree;
                    show_help();
                    continue;
                case kCmdOptions:
                    clear_list_area();
                    if (panel_actions.options_menu != nullptr) panel_actions.options_menu();
                    continue;
                default:
                    line_redraw = false;
                    continue;
            }
        }
        switch (scan) {
            case kScanF1:
                tree.marked_nodes = count_marked_nodes();
                if (tree.marked_nodes == 0) {
                    show_error(NoFilesSelected);
                    break;
                }
                redraw_tree = true;
                if (send_directories() == 1) return 1;
                break;
            case kScanF2:
                return 0;
            case kScanF4:
                if (dos_command() == 1) {
                    read_tree();
                    redraw_tree = true;
                }
                break;
            case kScanF5:
                read_tree();
                redraw_tree = true;
                break;
            case kScanF9:
                settings.send_options_on = settings.send_options_on != 0 ? 0 : 1;
                request_areas(kAreaSendOptionRows);
                break;
            case kScanF10:
                tree.mark_all = !tree.mark_all;
                for (FileEntry* n = tree.head; n != nullptr; n = n->next) {
                    n->mark = tree.mark_all ? 1 : 0;
                }
                tree.marked_nodes = count_marked_nodes();
                draw_list_page(ListKind::Tree);
                break;
            case kScanHome:
                draw_cursor_plain();
                set_cursor(3, 3);
                if (tree.cursor->prev != nullptr) {
                    tree.cursor = tree.head;
                    tree.cursor_row = 3;
                    draw_list_page(ListKind::Tree);
                }
                break;
            case kScanUp:
                draw_cursor_plain();
                list_line_up(ListKind::Tree);
                break;
            case kScanPgUp:
                draw_cursor_plain();
                for (int i = 0; i < kPageLines - 1; ++i)
                    list_line_up(ListKind::Tree);
                break;
            case kScanEnd:
                draw_cursor_plain();
                if (tree.cursor->next == nullptr) break;
                if (tree.dir_count < kPageLines) {
                    for (int i = 0; i < kPageLines - 1; ++i)
                        list_line_down(ListKind::Tree);
                } else {
                    clear_inside(3, 3, 18, 43);
                    const FileEntry* n = tree.tail;
                    for (int row = 18; row >= 3 && n != nullptr; --row, n = n->prev) {
                        draw_tree_line(row, n);
                    }
                    tree.cursor = tree.tail;
                    tree.cursor_row = 18;
                }
                break;
            case kScanDown:
                draw_cursor_plain();
                list_line_down(ListKind::Tree);
                break;
            case kScanPgDn:
                draw_cursor_plain();
                for (int i = 0; i < kPageLines - 1; ++i)
                    list_line_down(ListKind::Tree);
                break;
            case kScanAltE:
            case kScanAltS:
            case kScanAltD:
            case kScanAltF:
                set_display_language(language_for_key(scan));
                request_areas(kAreaStatusBox);
                redraw_tree = true;
                break;
            default:
                line_redraw = false;
                break;
        }
    }
}

}  // namespace td
