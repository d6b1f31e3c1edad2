// Placeholder until the file operations are built.
#include "files/file_ops.h"

#include <cstring>

#include "files/file_list.h"

namespace td {

DiskFigures disk_figures = {512, 0, 0, 0};

int valid_dos_name(const char*) { return 0; }
void full_path_of(const char* name, char* out) { std::strcpy(out, name); }
int rename_entry() { return -1; }
void erase_entry() {}
int enter_drive_directory() { return -1; }
void reread_drive() {}

void compute_disk_figures() {}
void show_path_and_space() {}
void refresh_disk_figures() {}

}  // namespace td
