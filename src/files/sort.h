// Sorting the file list.
#pragma once

#include "files/file_list.h"

namespace td {

extern int sort_key;  // -1 none, 0 name, 1 extension, 2 size, 3 date
// Sorts the file list in place by a key 0-3 (a Shell sort on positions; dot entries stay on top).
void sort_file_list(int key);
// Exchanges the contents of two entries, all fields but the links.
void exchange_entries(FileEntry* a, FileEntry* b);
// Whether entry a may stand before entry b for the key (no exchange needed).
bool entries_in_order(const FileEntry& a, const FileEntry& b, int key);

}  // namespace td
