// Placeholder until the file operations are built.
#include "files/file_ops.h"

#include <cstdio>

#include "files/file_list.h"

namespace td {

DiskFigures disk_figures = {512, 0, 0, 0};

int valid_dos_name(const char*) { return 0; }
void full_path_of(const char* name, char* out) {
    std::snprintf(out, 81, "%s%s%s", current_path, "\\", name);
}
int rename_entry() { return -1; }
void erase_entry() {}
int enter_drive_directory() { return -1; }
void reread_drive() {}

void compute_disk_figures() {}
void show_path_and_space() {}
void refresh_disk_figures() {}

}  // namespace td
