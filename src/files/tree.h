// The directory tree of the current drive.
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

int open_tree();  // F6: 1 when a directory send ran
int read_tree();
void free_tree();
void node_path(const FileEntry* node, char* out);  // out holds 81 bytes
void show_path(const char* text);

}  // namespace td
