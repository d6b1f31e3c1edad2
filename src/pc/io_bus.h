// The PC's I/O port address space. Devices (the UART and parallel port models, the colour
// adapter's status port) answer port_in / port_out at the addresses they are installed at.
#pragma once

#include <cstdint>

namespace td {

struct IoDevice {
    uint8_t (*in)(void* self, uint16_t offset);
    void (*out)(void* self, uint16_t offset, uint8_t value);
    void* self;
};

// Installs a device at ports base .. base + count - 1 (replacing what was there).
void io_install(uint16_t base, uint16_t count, const IoDevice& device);
// Removes every device (tests).
void io_reset();

// IN and OUT. A port without a device reads FFh and ignores writes.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// Interrupt flag (CLI / STI); the UART set-up clears it while the divisor latch is open.
void disable_interrupts();
void enable_interrupts();
bool interrupts_enabled();

}  // namespace td
