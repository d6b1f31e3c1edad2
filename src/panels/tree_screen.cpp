// The directory tree screen: the tree of the drive in the list window, its cursor and marks, and
// the keys that lead to the directory send.
#include "panels/tree_screen.h"

#include <cstring>

#include "doscmd/dos_command.h"
#include "files/file_list.h"
#include "files/files_texts.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "panels/panel.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/help.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "transfer/send.h"

namespace td {

namespace {

// Clearing the flag last marks the paint as done. The cursor line is left to
// draw_list_cursor_line, which the key loop calls right after this.
void redraw_whole_tree() {
    clear_top_rows();
    draw_list_frame();
    draw_panel_titles(ListKind::Tree);
    draw_list_page(ListKind::Tree);
    redraw_tree = false;
}

// The tree's keys besides those it shares with the panel; true when the tree screen is to end,
// with `result` what it gives.
bool tree_key(const ListKey& key, int& result);

}  // namespace

// The tree is read only while it holds no directories, so a second visit finds the cursor and
// marks of the first. If the read fails, the tree screen never runs.
int open_tree() {
    if (tree.dir_count == 0 && read_tree() != 1) {
        scan_directory();  // reading freed the list: bring it back
        return 0;
    }
    const int result = tree_screen();
    if (tree.cursor != nullptr) {
        // The list moves to the cursor's directory only when that can be the current directory.
        if (node_path_fits(tree.cursor)) {
            // current_path must be set before scan_directory below, which fills the list again.
            // When the path does not fit, current_path stays as it was and the list returns to the
            // old directory.
            node_path(tree.cursor, current_path);
        } else {
            show_error(PathTooLong);
        }
    }
    scan_directory();
    return result;
}

// Each level below the first moves the line two columns right: level 1 starts at column 3, level 3
// at 3 + 4 = 7. A level 0 node would give -2, so it is held at 0 and gets blanks for a connector.
int format_tree_line(const FileEntry& node, char* text) {
    int indent = 2 * node.level - 2;
    if (indent < 0) indent = 0;
    const char* connector = "  ";
    if (node.level == 1) {
        connector = "──"_cp;
    } else if (node.level > 1) {
        // The tee is used when the next node in list order has the same level, the corner
        // otherwise, also at the end of the list.
        connector = node.next != nullptr && node.next->level == node.level ? "├─"_cp : "└─"_cp;
    }
    // Level 14 still fits with an indent of 26. From level 15 on the column stays at 29 and dots
    // replace the connector.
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
    // The whole text is drawn plain first, then all but its first character again in the line's
    // role, so the bar never covers that first cell.
    put_text(row, column, text, AttributeRole::Normal);
    set_cursor(row, column);
    put_text(row, column + 1, text + 1, list_line_role(*node));
    char path[81];
    node_path(node, path);
    show_path(path);
}

int tree_screen() {
    redraw_tree = true;
    line_redraw = true;
    for (;;) {
        // Checked on every pass, because F4 and F5 read the tree again and may leave it without
        // directories or cursor.
        if (tree.dir_count == 0 || tree.cursor == nullptr) return 0;
        if (redraw_tree) redraw_whole_tree();
        draw_list_cursor_line(ListKind::Tree);
        cursor_block();

        const ListKey key = read_list_key();
        // Shared keys are tried first; what they do not act on falls through to tree_key.
        if (key.scan != 0 && (move_list_cursor(ListKind::Tree, key.scan) ||
                              switch_list_language(ListKind::Tree, key.scan))) {
            continue;
        }
        if (key.scan == 0 && open_list_options(key.command)) continue;
        int result = 0;
        if (tree_key(key, result)) return result;
    }
}

namespace {

bool tree_key(const ListKey& key, int& result) {
    result = 0;
    // Enter arrives as a character with scan 0 and is turned into F1 here. Other characters give 0
    // and go on to the second switch.
    switch (key.scan != 0 ? key.scan : key.command == kKeyEnter ? kScanF1 : 0) {
        case kScanF1:
            // Space flips a mark without updating the count, so it is taken afresh before a send.
            tree.marked_nodes = count_marked_nodes();
            if (tree.marked_nodes == 0) {
                show_error(NoFilesSelected);
                return false;
            }
            redraw_tree = true;
            result = send_directories() == 1 ? 1 : 0;
            return result == 1;
        case kScanF2:
            return true;
        case kScanF4:
            if (dos_command() == 1) {
                read_tree();
                redraw_tree = true;
            }
            return false;
        case kScanF5:
            read_tree();
            redraw_tree = true;
            return false;
        case kScanF9:
            settings.send_options_on = settings.send_options_on != 0 ? 0 : 1;
            request_areas(kAreaSendOptionRows);
            return false;
        case kScanF10:
            tree.mark_all = !tree.mark_all;
            for (FileEntry* n = tree.head; n != nullptr; n = n->next) {
                n->mark = tree.mark_all ? 1 : 0;
            }
            tree.marked_nodes = count_marked_nodes();
            draw_list_page(ListKind::Tree);
            return false;
        case 0:
            break;
        default:
            // An unknown key changes nothing, so the next pass may skip drawing the cursor line.
            line_redraw = false;
            return false;
    }
    switch (key.command) {
        case kKeyEsc:
            return true;
        case kKeySpace:
            // The cursor is not null here: tree_screen checks it at the top of the pass.
            tree.cursor->mark = tree.cursor->mark != 0 ? 0 : 1;
            return false;
        case kCmdHelp:
            current_screen = kScreenTree;
            show_help();
            return false;
        default:
            line_redraw = false;
            return false;
    }
}

}  // namespace

}  // namespace td
