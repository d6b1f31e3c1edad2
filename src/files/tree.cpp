// The directory tree: every directory of the drive, depth first, in a list of its own.
#include "files/tree.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "doscmd/dos_command.h"
#include "files/files_texts.h"
#include "files/panel.h"
#include "keys/keys.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/help.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "shell/options.h"
#include "state/current_path.h"
#include "state/language.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "transfer/send.h"

namespace td {

DirectoryTree tree = {nullptr, nullptr, nullptr, 3, 0, 0, false, 0};

namespace {

constexpr int kFindStates = 47;  // 2,048 bytes of 43-byte find states
// Each level adds at least two characters to a path ("\A"), so the levels of any path within the
// limit find their states on the stack.
static_assert(kMaxPathLength / 2 < kFindStates);
constexpr int kPageLines = 16;

// The find state of each directory level being read: a parent's search continues from its own
// state once the subtree below it has been read.
uint8_t find_states[kFindStates][kDtaSize];

FileEntry* last_node = nullptr;

void fill_node(FileEntry* node, const char* name, int level) {
    node->attribute = 0x10;
    node->mark = 0;
    node->level = static_cast<uint8_t>(level);
    format_text(node->name, sizeof node->name, "%s", name);
}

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

void free_tree() {
    FileEntry* n = tree.head;
    while (n != nullptr) {
        FileEntry* next = n->next;
        release_entry(n);
        n = next;
    }
    tree = DirectoryTree{nullptr, nullptr, nullptr, 3, 0, 0, false, 0};
    last_node = nullptr;
}

FileEntry* append_node() {
    FileEntry* node = allocate_entry();
    if (node == nullptr) return nullptr;
    node->prev = last_node;
    node->next = nullptr;
    if (last_node != nullptr) last_node->next = node;
    if (tree.head == nullptr) tree.head = node;
    last_node = node;
    return node;
}

int32_t count_marked_nodes() {
    int32_t n = 0;
    for (const FileEntry* e = tree.head; e != nullptr; e = e->next) {
        if (e->mark != 0) ++n;
    }
    return n;
}

int read_tree() {
    uint8_t* saved_dta = dos_get_dta();
    free_file_list();
    free_tree();

    FileEntry* root = append_node();
    if (root == nullptr) {
        show_error(OutOfMemory);
        return 0;
    }
    fill_node(root, "\\", 0);

    char path[96];
    format_text(path, sizeof path, "%c:", current_path[0]);
    char pattern[112];
    auto make_pattern = [&] { format_text(pattern, sizeof pattern, "%s\\????????.???", path); };
    make_pattern();

    int level = 0;
    dos_set_dta(find_states[0]);
    int found = dos_find_first(pattern, 0x10);
    for (;;) {
        while (found == 1) {
            const uint8_t* data = find_states[level] + kFindDataOffset;
            const uint8_t attribute = data[0];
            char name[13];
            std::memcpy(name, data + 9, 13);
            name[12] = 0;
            ++tree.tree_file_count;
            if (attribute == 0x10) {
                --tree.tree_file_count;
                const size_t length = std::strlen(path);
                if (name[0] != '.') {
                    FileEntry* node = append_node();
                    if (node == nullptr) {
                        show_error(OutOfMemory);
                        goto done;
                    }
                    fill_node(node, name, level + 1);
                    ++tree.dir_count;
                    // A directory whose path is too long to become current is shown, so that
                    // the user sees it and a send can say it was left out, but it is not read.
                    if (length + 1 + std::strlen(name) <= static_cast<size_t>(kMaxPathLength)) {
                        format_text(path + length, sizeof path - length, "\\%s", name);
                        ++level;
                        make_pattern();
                        show_path(path);
                        dos_set_dta(find_states[level]);
                        found = dos_find_first(pattern, 0x10);
                        continue;
                    }
                }
            }
            found = dos_find_next();
        }
        if (level == 0) break;
        --level;
        *std::strrchr(path, '\\') = 0;
        make_pattern();
        dos_set_dta(find_states[level]);
        found = dos_find_next();
    }
done:
    tree.tail = last_node;
    tree.cursor = tree.head;
    if (saved_dta != nullptr) dos_set_dta(saved_dta);
    return 1;
}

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

bool node_path_fits(const FileEntry* node) {
    char path[81];
    return node_path(node, path) <= kMaxPathLength;
}

int node_path(const FileEntry* node, char* out) {
    char text[96];
    char joined[96];
    format_text(text, sizeof text, "%s", node != nullptr ? node->name : "\\");
    if (node != nullptr && node->level > 0) {
        int reached = node->level;
        for (const FileEntry* p = node->prev; p != nullptr; p = p->prev) {
            if (p->level != reached - 1) continue;
            const size_t n = std::strlen(p->name);
            const bool no_separator = text[0] == '\\' || (n > 0 && p->name[n - 1] == '\\');
            format_text(joined, sizeof joined, "%s%s%s", p->name, no_separator ? "" : "\\", text);
            std::memcpy(text, joined, sizeof text);
            reached = p->level;
            if (reached == 0) break;
        }
    }
    return format_text(out, 81, "%c:%s%s", current_path[0], text[0] == '\\' ? "" : "\\", text);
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
                case 13:
                    scan = kScanF1;
                    break;
                case 27:
                    return 0;
                case 32:
                    tree.cursor->mark = tree.cursor->mark != 0 ? 0 : 1;
                    continue;
                case kCmdHelp:
                    current_screen = kScreenTree;
                    show_help();
                    continue;
                case kCmdOptions:
                    clear_list_area();
                    options_menu();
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
