// Placeholder until sending is built.
#include "transfer/send.h"

namespace td {

int send_marked_files(int32_t) { return 0; }
int send_directories() { return 0; }

}  // namespace td
