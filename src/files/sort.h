// Sorting the file list.
#pragma once

namespace td {

extern int sort_key;  // -1 none, 0 name, 1 extension, 2 size, 3 date
void sort_file_list(int key);

}  // namespace td
