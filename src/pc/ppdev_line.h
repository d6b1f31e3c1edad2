// A real parallel port through Linux ppdev (/dev/parport*): the port is claimed, D0-D7 written
// with PPWDATA and the status port read with PPRSTATUS (whose BUSY bit reads inverted, as on the
// PC). An ioctl that fails is a port that went away: the link is lost at once.
#pragma once

#include "pc/line.h"

namespace td {

// Opens and claims `path`. Returns 1 and the line, or 0 with a one-line reason. A port that
// another program holds is waited for a second; then its reason begins with the path ("PATH is
// in use by another program").
int ppdev_line_open(const char* path, Line* out, const char** reason);

// 0 until an ioctl of the line fails (the port went away), then counted up at every read of the
// line; 0 for other lines.
uint32_t ppdev_line_losses(const Line& line);

}  // namespace td
