// A real parallel port through Linux ppdev (/dev/parport*): the port is claimed, D0-D7 written
// with PPWDATA and the status port read with PPRSTATUS (whose BUSY bit reads inverted, as on the
// PC).
#pragma once

#include "pc/line.h"

namespace td {

// Opens and claims `path`. Returns 1 and the line, or 0 with a one-line reason.
int ppdev_line_open(const char* path, Line* out, const char** reason);

}  // namespace td
