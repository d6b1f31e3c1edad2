// A real serial port through termios: raw 8N1, CLOCAL, no hardware or software flow control,
// HUPCL cleared, the divisor turned into the nearest line speed; RTS and DTR driven and CTS and
// DSR read through the modem-control ioctls. The port's settings are restored when it is closed.
#pragma once

#include "pc/line.h"

namespace td {

// Opens `path`. Returns 1 and the line, or 0 with a one-line reason.
int tty_line_open(const char* path, Line* out, const char** reason);

// The modem-line calls of the backend (TIOCMGET, TIOCMBIS, TIOCMBIC), each returning 0 or -1
// with errno, with the TIOCM_* bits. Tests put a fake in place; null puts the ioctls back.
struct TtyModemOps {
    int (*get)(int fd, int* bits);
    int (*raise)(int fd, int bits);
    int (*drop)(int fd, int bits);
};
void set_tty_modem_ops(const TtyModemOps* ops);

// The termios speed constant's baud rate for a divisor (115,200 / divisor, the nearest one the
// host offers).
int tty_baud_for_divisor(int divisor);

}  // namespace td
