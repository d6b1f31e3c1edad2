// Placeholder until receiving is built.
#include "transfer/receive.h"

namespace td {

void receive_files(bool) {}

}  // namespace td
