// Placeholder until sorting is built.
#include "files/sort.h"

namespace td {

int sort_key = -1;
void sort_file_list(int) {}

}  // namespace td
