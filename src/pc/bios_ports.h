// The machine's serial and parallel ports: which are installed, at which base address, and what
// line is behind each. The installed-port table is what the BIOS data area holds at 0040:0000
// (COM1-COM3) and 0040:0008 (LPT1-LPT3): a base address, or 0 for a port that is absent.
//
// Configuration (long options, before ports_start):
//   --com1=DEV .. --com3=DEV, --lpt1=DEV .. --lpt3=DEV with DEV one of
//       cable:NAME      the virtual cable NAME (the default: --com1=cable:com1 --lpt1=cable:lpt1)
//       /dev/tty...     a real serial port (COM only)
//       /dev/parport... a real parallel port through ppdev (LPT only)
//       tcp:HOST:PORT   a null-modem over TCP, connecting to HOST (COM only)
//       listen:[ADDR:]PORT  a null-modem over TCP, waiting for the other side on ADDR, by
//                       default 127.0.0.1 (COM only)
//       none            absent
//   --link-timeout=SECONDS  how long the link waits that have no other way out bear a silent
//                           other side (default 30)
//   --lock-dir=DIR          where serial ports' lock files go (default /var/lock)
//   --sys-dir=DIR           where the system's device attributes are (default /sys)
//   --cable-unthrottled     cable bytes arrive at once, whatever the divisor
//   --cable-errors=RATE[:SEED]  cable bytes arrive with a flipped bit at this rate (0-1), the
//                           errors drawn from SEED (serial bytes, and the bits of a parallel
//                           byte on the data lines)
// A cable end is taken at ports_start; a port whose device cannot be used (missing, no
// permission, not a tty, lines not supported, cable busy, a parallel port another program holds)
// is absent, with a one-line reason on stderr.
#pragma once

#include <cstdint>

#include "pc/line.h"

namespace td {

inline constexpr uint16_t kComBase[3] = {0x3F8, 0x2F8, 0x3E8};
inline constexpr uint16_t kLptBase[3] = {0x378, 0x278, 0x3BC};

// Consumes one long option of the port configuration; false when `arg` is not one of them, or
// is one with a bad value: then the reason has gone to stderr and *refused is set.
bool ports_option(const char* arg, bool* refused = nullptr);
// Opens the configured devices and installs the port models. Returns the number of ports
// installed.
int ports_start();
// Restores real ttys, releases cable ends and removes the port models.
void ports_stop();

// Whether COMn+1 / LPTn+1 (n = 0-2) has a device configured: false for "none" (the default of
// every port but COM1 and LPT1). A port with a device that ports_start could not use has had its
// reason told on stderr.
bool port_has_device(bool serial, int n);

// A word of the BIOS data area at 0040:offset. A port whose device went away (a serial adapter,
// a parallel port) reads 0 (absent) until the device is back.
uint16_t bios_data_word(uint16_t offset);

// The stall time of the link: the waits without a key poll of their own give up after the
// other side has changed no line for this long.
int link_stall_timeout_ms();
void set_link_stall_timeout_ms(int ms);

// How many times the connection behind an installed port went away after it had been made (a TCP
// null-modem whose other side closed it, a serial device unplugged); 0 for an absent port and for
// lines without connections.
uint32_t ports_line_losses(bool serial, int n);
// Whether the other side's program was there behind an installed port and is gone now (a cable
// whose other end was let go, or whose holder died, and no program has taken it since); false
// where a line cannot tell.
bool ports_peer_gone(bool serial, int n);

// Whether the line behind an installed port is a real serial port: the port at the other end of
// its cable raises its lines for a moment when a program there opens it.
bool ports_line_pulses_at_open(bool serial, int n);

// Tests: installs a port model over `line` at COMn+1's / LPTn+1's base (n = 0-2) and lists it
// in the BIOS data area; the line is closed by ports_stop. Returns the line now in place.
void ports_install_line(bool serial, int n, Line line);
// Tests: sets a word of the BIOS data area (a port listed without a model behind it).
void bios_set_data_word(uint16_t offset, uint16_t value);
// The line behind an installed port, or null (tests; the serial link's stream).
const Line* ports_line(bool serial, int n);
// Stops the ports and puts the configuration back to its defaults (tests).
void reset_bios_ports();

}  // namespace td
