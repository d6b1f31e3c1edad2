// A real parallel port through Linux ppdev (/dev/parport*): the port is claimed, D0-D7 written
// with PPWDATA and the status port read with PPRSTATUS (whose BUSY bit reads inverted, as on the
// PC). An ioctl that fails is a port that went away: the link is lost at once, the port shows
// absent, and it is opened and claimed again every second until it is back (pc/replug.h).
#pragma once

#include "pc/line.h"

namespace td {

// Opens and claims `path`. Returns 1 and the line, or 0 with a one-line reason. A port that
// another program holds is waited for a second; then its reason begins with the path ("PATH is
// in use by another program").
int ppdev_line_open(const char* path, Line* out, const char** reason);

// How many times the port behind a ppdev line went away; 0 for other lines.
uint32_t ppdev_line_losses(const Line& line);
// Whether the port behind a ppdev line is there (one that went away is tried again when that is
// due); true for any other line.
bool ppdev_line_present(const Line& line);

}  // namespace td
