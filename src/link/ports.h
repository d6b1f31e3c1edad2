// The port table: the I/O addresses of the serial and the parallel port in use, the link kind,
// the look-up of installed ports, and the abort-key poll of the drivers' waits.
#pragma once

#include <cstdint>

namespace td {

struct PortTable {
    uint16_t serial_data;                      // base+0: THR / RBR / divisor latch low
    uint16_t serial_interrupt_enable;          // base+1
    uint16_t serial_interrupt_identification;  // base+2
    uint16_t serial_line_control;              // base+3
    uint16_t serial_modem_control;             // base+4
    uint16_t serial_line_status;               // base+5
    uint16_t serial_modem_status;              // base+6
    uint16_t parallel_data;                    // base+0
    uint16_t parallel_status;                  // base+1; bit 7 reads the inverse of BUSY
};

enum LinkKind : int16_t { kSerialLink = 0, kParallelLink = 1 };

extern PortTable port_table;
extern int16_t link_kind;

// Looks COMn+1 / LPTn+1 up in the BIOS data area: 1 found (the table takes its addresses; a
// parallel port is set idle), -1 absent (nothing changes).
int find_serial_port(int n);
int find_parallel_port(int n);

void lower_serial_lines();  // modem control 0x00
void parallel_idle();       // 0x10 on the parallel data port
// Esc or F2 typed (other keys are swallowed), or noted while keys were held (link/wait.h).
bool abort_key_pressed();

// Whether the port in use (port_index, of the link kind) is listed in the BIOS data area: a link
// on a port that is not there cannot begin.
bool link_port_installed();
// The port whose registers the I/O address `port` is one of (COMn+1 / LPTn+1, n = 0-2), as the
// BIOS lists them; false when no listed port is there.
bool listed_port(uint16_t port, bool& serial, int& n);

// The port menu's choice 0-5 (LPT1-3, COM1-3). Returns 1 when the port was taken, 0 when absent
// (error 16 shown). A serial port runs the speed menu and the serial set-up; a parallel one the
// port type menu.
int select_port(int choice);

// Puts the port table, the link kind, last_block_sum and link_failed back to their initial
// values (tests).
void reset_ports();

}  // namespace td
