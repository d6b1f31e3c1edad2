// The PC parallel port model: the data latch (base+0) drives D0-D7, the status port (base+1)
// reads the input pins, the control port (base+2) is a latch that drives nothing here.
#pragma once

#include <cstdint>

#include "pc/idle_pacer.h"
#include "pc/io_bus.h"
#include "pc/line.h"

namespace td {

enum ParallelRegister : uint16_t { kParallelData = 0, kParallelStatus = 1, kParallelControl = 2 };

// Status port bits. The port reads the BUSY pin inverted: bit 7 is 1 while BUSY is low. ERROR
// and ACK are active-low signals on the printer side, but the port reads their pin levels as
// they are.
enum ParallelStatusBit : uint8_t {
    kStatusError = 0x08,
    kStatusSelect = 0x10,
    kStatusPaperEnd = 0x20,
    kStatusAck = 0x40,
    kStatusNotBusy = 0x80,
};

struct ParallelPort {
    Line line;
    uint8_t data;
    uint8_t control;
    IdlePacer status_pacer;
};

void parallel_port_init(ParallelPort& port, Line line);
uint8_t parallel_port_read(ParallelPort& port, uint16_t offset);
void parallel_port_write(ParallelPort& port, uint16_t offset, uint8_t value);
// The status byte for a set of input pin levels.
uint8_t parallel_status_from_lines(uint32_t lines);
// The input pin levels that a status byte shows (the inverse of parallel_status_from_lines).
uint32_t parallel_lines_from_status(uint8_t status);
// The bus device of a parallel port (3 ports).
IoDevice parallel_port_device(ParallelPort& port);

}  // namespace td
