// Placeholder until the file operations are built.
#include "files/file_ops.h"

namespace td {

DiskFigures disk_figures = {512, 0, 0, 0};

void compute_disk_figures() {}
void show_path_and_space() {}
void refresh_disk_figures() {}

}  // namespace td
