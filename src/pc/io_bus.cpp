#include "pc/io_bus.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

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

// The drivers spin on port_in, so a port's device is found with one look into a table of the
// whole address space: the index + 1 of its range in `ranges`, 0 for none.
struct Lookup {
    uint8_t index[0x10000];
    std::vector<std::pair<uint16_t, Range>> ranges;
};

Lookup& lookup() {
    static Lookup table{};
    return table;
}

void rebuild_lookup() {
    Lookup& l = lookup();
    std::fill(std::begin(l.index), std::end(l.index), uint8_t{0});
    l.ranges.clear();
    for (const auto& [base, range] : devices()) {
        if (l.ranges.size() >= 255) break;
        l.ranges.emplace_back(base, range);
        const auto n = static_cast<uint8_t>(l.ranges.size());
        for (uint32_t port = base; port < uint32_t{base} + range.count && port < 0x10000; ++port)
            l.index[port] = n;
    }
}

bool interrupt_flag = true;

// The colour adapter's status port 3DAh: bit 0 (display enable off, i.e. a retrace) alternates on
// every read, so a wait for the start of a horizontal retrace ends after two reads.
uint8_t retrace_toggle = 0;

const Range* find(uint16_t port, uint16_t& offset) {
    const Lookup& l = lookup();
    const uint8_t n = l.index[port];
    if (n == 0) return nullptr;
    const auto& [base, range] = l.ranges[n - 1u];
    offset = static_cast<uint16_t>(port - base);
    return &range;
}

}  // namespace

void io_install(uint16_t base, uint16_t count, const IoDevice& device) {
    devices()[base] = Range{count, device};
    rebuild_lookup();
}

void io_reset() {
    devices().clear();
    rebuild_lookup();
}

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

void disable_interrupts() {
    interrupt_flag = false;
}
void enable_interrupts() {
    interrupt_flag = true;
}
bool interrupts_enabled() {
    return interrupt_flag;
}

}  // namespace td
