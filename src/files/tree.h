// The directory tree of the current drive: its directories in a list of their own (the screen
// that shows it: panels/tree_screen.h).
#pragma once

#include <cstdint>

#include "files/file_list.h"

namespace td {

struct DirectoryTree {
    FileEntry* head;
    FileEntry* tail;
    FileEntry* cursor;
    int cursor_row;
    int32_t dir_count;
    int32_t tree_file_count;
    bool mark_all;
    int32_t marked_nodes;
};

extern DirectoryTree tree;

int read_tree();
void free_tree();
FileEntry* append_node();  // a new node after the last one, or nullptr when memory is exhausted
int32_t count_marked_nodes();
// The full path of a node's directory (out holds 81 bytes); gives the path's length, which is
// above kMaxPathLength for a directory too deep to become current_path.
int node_path(const FileEntry* node, char* out);
// Whether a node's directory can become current_path.
bool node_path_fits(const FileEntry* node);

}  // namespace td
