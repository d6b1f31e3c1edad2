#include "link/line_state.h"

#include <cstdio>

#include "link/ports.h"
#include "pc/io_bus.h"

namespace td {

LineState read_line_state() {
    LineState state{};
    state.serial = link_kind == kSerialLink;
    if (state.serial) {
        state.modem_status = port_in(port_table.serial_modem_status);
        state.modem_control = port_in(port_table.serial_modem_control);
    } else {
        state.parallel_status = port_in(port_table.parallel_status);
        state.parallel_data = port_in(port_table.parallel_data);
    }
    return state;
}

int format_line_state(const LineState& s, char* text, size_t size) {
    const auto bit = [](uint8_t value, uint8_t mask) { return (value & mask) != 0 ? 1 : 0; };
    if (s.serial) {
        return std::snprintf(text, size, "CTS %d DSR %d DCD %d RI %d, RTS %d DTR %d",
                             bit(s.modem_status, kModemCts), bit(s.modem_status, kModemDsr),
                             bit(s.modem_status, kModemDcd), bit(s.modem_status, kModemRi),
                             bit(s.modem_control, kModemRts), bit(s.modem_control, kModemDtr));
    }
    const uint8_t st = s.parallel_status;
    return std::snprintf(text, size, "ERROR %d SELECT %d PAPER-END %d ACK %d BUSY %d, data %02Xh",
                         bit(st, 0x08), bit(st, 0x10), bit(st, 0x20), bit(st, 0x40),
                         1 - bit(st, 0x80), s.parallel_data);
}

}  // namespace td
