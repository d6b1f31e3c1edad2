// File and directory operations and the disk figures.
#pragma once

#include <cstdint>

namespace td {

struct DiskFigures {
    uint32_t cluster_size;
    uint32_t free_clusters;
    uint32_t free_bytes;
    uint32_t listed_bytes;
};

extern DiskFigures disk_figures;

int valid_dos_name(const char* text);
void full_path_of(const char* name, char* out);  // out holds 81 bytes
int rename_entry();           // -1 when cancelled
void erase_entry();
int enter_drive_directory();  // 1 changed, -1 cancelled
void reread_drive();          // F5

void compute_disk_figures();
void show_path_and_space();  // the path bar (row 22) and the free space (row 21, column 41)
void refresh_disk_figures();  // both of the above

}  // namespace td
