// The directory tree: every directory of the drive, depth first, in a list of its own.
#include "files/tree.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "files/files_texts.h"
#include "screen/error_line.h"
#include "screen/status_box.h"
#include "state/current_path.h"

namespace td {

DirectoryTree tree = {nullptr, nullptr, nullptr, 3, 0, 0, false, 0};

namespace {

constexpr int kFindStates = 47;  // 2,048 bytes of 43-byte find states
// Each level adds at least two characters to a path ("\A"), so the levels of any path within the
// limit find their states on the stack.
static_assert(kMaxPathLength / 2 < kFindStates);

// The find state of each directory level being read: a parent's search continues from its own
// state once the subtree below it has been read.
uint8_t find_states[kFindStates][kDtaSize];

FileEntry* last_node = nullptr;

void fill_node(FileEntry* node, const char* name, int level) {
    node->attribute = kAttrDirectory;
    node->mark = 0;
    node->level = static_cast<uint8_t>(level);
    format_text(node->name, sizeof node->name, "%s", name);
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
    int found = dos_find_first(pattern, kAttrDirectory);
    for (;;) {
        while (found == 1) {
            const uint8_t* data = find_states[level] + kFindDataOffset;
            const uint8_t attribute = data[0];
            char name[13];
            std::memcpy(name, data + 9, 13);
            name[12] = 0;
            ++tree.tree_file_count;
            if (attribute == kAttrDirectory) {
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
                        found = dos_find_first(pattern, kAttrDirectory);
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

}  // namespace td
