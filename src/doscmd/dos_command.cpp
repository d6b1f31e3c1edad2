// Placeholder until the DOS command is built.
#include "doscmd/dos_command.h"

namespace td {

int dos_command() { return 0; }

}  // namespace td
