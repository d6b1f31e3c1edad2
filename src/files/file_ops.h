// File and directory operations and the disk figures.
#pragma once

#include <cstdint>

namespace td {

// The figures of the drive of current_path, at the drive's true cluster size. The byte figures
// are 64 bits wide so that a large disk, or a long list, is never shown with a wrapped figure.
struct DiskFigures {
    uint32_t cluster_size;
    uint32_t free_clusters;
    uint64_t free_bytes;
    uint64_t listed_bytes;
};

extern DiskFigures disk_figures;

int is_name_character(unsigned char c);
int valid_dos_name(const char* text);
void full_path_of(const char* name, char* out);  // out holds 81 bytes
int rename_entry();                              // -1 when cancelled
void erase_entry();
int enter_drive_directory();  // 1 changed, -1 cancelled
void reread_drive();          // F5

// The free space of the drive of current_path: cluster_size, free_clusters and free_bytes read
// from DOS at the drive's true cluster size (the 16-bit figures only where those are not to be
// had); 512, 0 and 0 when the drive gives none. The one reading of the panel, the status box and
// the receive. Returns false in that last case.
bool read_disk_space();
// free_bytes again from free_clusters, after the receive has lowered them for a file.
void recompute_free_bytes();
void compute_disk_figures();
// The sizes of all entries of the file list, each rounded up to whole clusters, added.
uint64_t cluster_rounded_total(uint32_t cluster_size);
void show_path_and_space();   // the path bar (row 22) and the free space (row 21, column 41)
void refresh_disk_figures();  // both of the above

// The free space figure as shown in its ten cells (out holds 12 bytes): the byte count, or above
// 9,999,999,999 the count in units of 1,024 followed by K, M, G or T.
void format_free_figure(uint64_t bytes, char* out);

}  // namespace td
