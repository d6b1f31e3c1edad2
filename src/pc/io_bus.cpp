#include "pc/io_bus.h"

#include <map>

namespace td {

namespace {

struct Range {
    uint16_t count;
    IoDevice device;
};

std::map<uint16_t, Range>& devices() {
    static std::map<uint16_t, Range> table;
    return table;
}

bool interrupt_flag = true;

// The colour adapter's status port 3DAh: bit 0 (display enable off, i.e. a retrace) alternates on
// every read, so a wait for the start of a horizontal retrace ends after two reads.
uint8_t retrace_toggle = 0;

const Range* find(uint16_t port, uint16_t& offset) {
    auto& table = devices();
    auto it = table.upper_bound(port);
    if (it == table.begin()) return nullptr;
    --it;
    if (port - it->first >= it->second.count) return nullptr;
    offset = static_cast<uint16_t>(port - it->first);
    return &it->second;
}

}  // namespace

void io_install(uint16_t base, uint16_t count, const IoDevice& device) {
    devices()[base] = Range{count, device};
}

void io_reset() { devices().clear(); }

uint8_t port_in(uint16_t port) {
    if (port == 0x3DA) {
        retrace_toggle ^= 1;
        return retrace_toggle;
    }
    uint16_t offset = 0;
    const Range* r = find(port, offset);
    if (r == nullptr || r->device.in == nullptr) return 0xFF;
    return r->device.in(r->device.self, offset);
}

void port_out(uint16_t port, uint8_t value) {
    uint16_t offset = 0;
    const Range* r = find(port, offset);
    if (r == nullptr || r->device.out == nullptr) return;
    r->device.out(r->device.self, offset, value);
}

void disable_interrupts() { interrupt_flag = false; }
void enable_interrupts() { interrupt_flag = true; }
bool interrupts_enabled() { return interrupt_flag; }

}  // namespace td
