// Placeholder until the directory tree is built.
#include "files/tree.h"

#include <cstring>

namespace td {

DirectoryTree tree = {nullptr, nullptr, nullptr, 3, 0, 0, false, 0};

int open_tree() { return 0; }
int read_tree() { return 0; }
void free_tree() {}
void node_path(const FileEntry*, char* out) { std::strcpy(out, current_path); }
void show_path(const char*) {}

}  // namespace td
