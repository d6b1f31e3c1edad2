/*
 * Turns register accesses into calls on a line backend: a status read samples the input lines
 * afresh, a data write drives the outputs, and data and control reads return the latched byte.
 * Each access also reaches the status pacer. parallel_port_init must come first, since status
 * reads and data writes call through the line's ops.
 */
#include "pc/parallel_port.h"

namespace td {

namespace {

uint8_t bus_in(void* self, uint16_t offset) {
    return parallel_port_read(*static_cast<ParallelPort*>(self), offset);
}
void bus_out(void* self, uint16_t offset, uint8_t value) {
    parallel_port_write(*static_cast<ParallelPort*>(self), offset, value);
}

}  // namespace

// All five inputs high give 0x78, all low give 0x80, as only BUSY is inverted.
uint8_t parallel_status_from_lines(uint32_t lines) {
    uint8_t v = 0;
    if (lines & kLineError) v |= kStatusError;
    if (lines & kLineSelect) v |= kStatusSelect;
    if (lines & kLinePaperEnd) v |= kStatusPaperEnd;
    if (lines & kLineAck) v |= kStatusAck;
    if ((lines & kLineBusy) == 0) v |= kStatusNotBusy;
    return v;
}

// Status bits 0-2 have no line and are ignored.
uint32_t parallel_lines_from_status(uint8_t status) {
    uint32_t lines = 0;
    if (status & kStatusError) lines |= kLineError;
    if (status & kStatusSelect) lines |= kLineSelect;
    if (status & kStatusPaperEnd) lines |= kLinePaperEnd;
    if (status & kStatusAck) lines |= kLineAck;
    if ((status & kStatusNotBusy) == 0) lines |= kLineBusy;
    return lines;
}

// Drives nothing: the backend keeps its outputs until the first data write, while the latch reads
// 0.
void parallel_port_init(ParallelPort& port, Line line) {
    port = ParallelPort{};
    port.line = line;
}

uint8_t parallel_port_read(ParallelPort& port, uint16_t offset) {
    // Only a run of status reads with nothing else between is a wait.
    if (offset != kParallelStatus) pace_other_access(port.status_pacer);
    switch (offset) {
        case kParallelData:
            return port.data;
        case kParallelStatus: {
            const uint8_t v = parallel_status_from_lines(port.line.ops->inputs(port.line.self));
            // The value was sampled before pacing, so a change during it shows only at the next
            // read.
            pace_read(port.status_pacer, v, port.line);
            return v;
        }
        case kParallelControl:
            return port.control;
        default:
            return 0xFF;
    }
}

void parallel_port_write(ParallelPort& port, uint16_t offset, uint8_t value) {
    // Writes to offsets that store nothing also end a run of status reads.
    pace_other_access(port.status_pacer);
    if (offset == kParallelData) {
        port.data = value;
        port.line.ops->set_outputs(port.line.self, value);
    } else if (offset == kParallelControl) {
        port.control = value;
    }
}

// The device keeps a pointer to the port, which must outlive it and stay in place.
IoDevice parallel_port_device(ParallelPort& port) {
    return IoDevice{bus_in, bus_out, &port};
}

}  // namespace td
