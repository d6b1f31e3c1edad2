// Placeholder until the port table is built.
#include "link/ports.h"

namespace td {

PortTable port_table = {0x3F8, 0x3F9, 0x3FA, 0x3FB, 0x3FC, 0x3FD, 0x3FE, 0x378, 0x379};
int16_t link_kind = kParallelLink;

int find_serial_port(int) { return -1; }
int find_parallel_port(int) { return -1; }
void lower_serial_lines() {}
void parallel_idle() {}
bool abort_key_pressed() { return false; }
int select_port(int) { return 0; }
void reset_ports() {
    port_table = {0x3F8, 0x3F9, 0x3FA, 0x3FB, 0x3FC, 0x3FD, 0x3FE, 0x378, 0x379};
    link_kind = kParallelLink;
}

}  // namespace td
