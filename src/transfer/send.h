// Sending files: the Out Bound side of a transfer.
#pragma once

#include <cstdint>

namespace td {

int send_marked_files(int32_t marked);  // the file panel's send; 0 declined or no buffer
int send_directories();                 // the tree's send of the marked directories; 0 declined

}  // namespace td
