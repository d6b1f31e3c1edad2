// A real serial port through termios: raw 8N1, CLOCAL, no hardware or software flow control,
// HUPCL cleared, the divisor turned into the nearest line speed; RTS and DTR driven and CTS and
// DSR read through the modem-control ioctls. RTS and DTR, which the open raises, are lowered at
// once; a byte written goes to the device after the line change written right after it, as a
// cable delivers them. A read that comes right after one that found nothing new is a wait and
// sleeps in the kernel: in TIOCMIWAIT for a line change (ended by a timer of the line's own, a
// signal), in poll() for a byte; a wait for the answer to a line change of this side's reads the
// lines again for a few tens of microseconds first, and on a USB adapter the first read after
// such a change waits one round trip of the adapter. While td holds a native UART its receive FIFO hands over every byte
// (rx_trig_bytes 1) and low latency is asked for (ASYNC_LOW_LATENCY); where that cannot be done,
// standard error says once what would make the port faster. The port's settings are restored
// when it is closed.
// A device that goes away (an unplugged adapter: EIO, ENXIO, a hang-up) is a lost line at once:
// its waits end, it shows as absent, and it is opened again every second until it is back.
// Between two tds that agreed on it a block's data streams (the stream calls of line.h): CRTSCTS
// on, so the UART paces the bytes by the other side's RTS; the writer hands the block to the
// kernel in a few writes while it sees the reader in the stream (its DTR up, our DSR: the handshake
// holds DTR low through a transfer) and is done once its output queue is empty (TIOCOUTQ); the
// reader sleeps for the bytes at the line's pace and takes what came. At the leave the writer
// drops what it had not sent (TCOFLUSH: never its input, where the reader's answer may be), the
// reader what came unread (TCIFLUSH), after waiting, when it leaves before the end, for the writer
// to see it go and stop (its DTR down) and for the line to go quiet; then the handshake's
// termios and lines are back. On a cable without DTR to DSR the writer streams without waiting,
// and a reader leaving early holds RTS down until the writer has given the stream up.
// The port is td's alone while it is open: opened exclusively (TIOCEXCL), and locked with a
// UUCP lock file (LCK..ttyS0 in /var/lock, the pid in ten ASCII characters and a newline) that
// other serial programs honour; a lock left by a process that is gone is taken over. Where the
// lock directory cannot be written the port goes on without a lock file. The lock is given back
// when the port is closed or the program exits.
#pragma once

#include <cstdint>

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
// Where the system's device attributes are (sysfs; tests: a directory of their own); null: /sys.
void set_tty_system_directory(const char* dir);

// Whether `line` is a tty line.
bool tty_line_is(const Line& line);
// How many times the device behind a tty line went away; 0 for any other line.
uint32_t tty_line_losses(const Line& line);
// Whether the device behind a tty line is there (one that went away is tried again when that is
// due); true for any other line.
bool tty_line_present(const Line& line);

// The termios speed constant's baud rate for a divisor (115,200 / divisor, the nearest one the
// host offers).
int tty_baud_for_divisor(int divisor);

}  // namespace td
