#include "shell/startup.h"

namespace td {

int td_main(int, char**) { return 0; }

}  // namespace td
