// Placeholder until the directory scan is built.
#include "files/file_list.h"

namespace td {

FileList file_list = {nullptr, nullptr, nullptr, 3, 0, 0, false, 0, 0x10};
char current_path[81] = "C:\\";

void scan_directory() {}
void free_file_list() {}
FileEntry* append_entry() { return nullptr; }
int32_t count_marked() { return 0; }
FileEntry* entry_at(int32_t) { return nullptr; }
int is_system_file(const FileEntry& entry) { return (entry.attribute & 0x04) != 0; }

}  // namespace td
