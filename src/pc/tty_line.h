// A real serial port through termios: raw 8N1, CLOCAL, no hardware or software flow control,
// HUPCL cleared, the divisor turned into the nearest line speed; RTS and DTR driven and CTS and
// DSR read through the modem-control ioctls. The port's settings are restored when it is closed.
// The port is td's alone while it is open: opened exclusively (TIOCEXCL), and locked with a
// UUCP lock file (LCK..ttyS0 in /var/lock, the pid in ten ASCII characters and a newline) that
// other serial programs honour; a lock left by a process that is gone is taken over. Where the
// lock directory cannot be written the port goes on without a lock file. The lock is given back
// when the port is closed or the program exits.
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

// Where the lock files live (tests point it at a directory of their own); null: /var/lock.
void set_tty_lock_directory(const char* dir);

// The termios speed constant's baud rate for a divisor (115,200 / divisor, the nearest one the
// host offers).
int tty_baud_for_divisor(int divisor);

}  // namespace td
