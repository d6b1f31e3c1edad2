#include "state/current_path.h"

namespace td {

char current_path[81] = "C:\\";

}  // namespace td
