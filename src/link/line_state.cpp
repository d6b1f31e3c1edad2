/*
 * Reads, formats and drives the port lines directly through the register addresses in port_table.
 * Only read_line_state looks at the link kind; it records its choice in the state, and
 * format_line_state follows that record. The drive and raw byte functions do not check the kind,
 * so the caller must pick those that match the port.
 */
#include "link/line_state.h"

#include <cstdio>

#include "link/ports.h"
#include "pc/io_bus.h"

namespace td {

LineState read_line_state() {
    // Zeroed first, so the fields of the link kind not in use read as 0.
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
    // Bit 80h is set while BUSY is low, so it is printed inverted: status 48h gives ERROR 1, ACK 1
    // and BUSY 1, the rest 0.
    const uint8_t st = s.parallel_status;
    return std::snprintf(text, size, "ERROR %d SELECT %d PAPER-END %d ACK %d BUSY %d, data %02Xh",
                         bit(st, 0x08), bit(st, 0x10), bit(st, 0x20), bit(st, 0x40),
                         1 - bit(st, 0x80), s.parallel_data);
}

void drive_serial_lines(bool rts, bool dtr) {
    // The whole register is written, so a line whose argument is false is switched off, not left
    // as it was.
    port_out(port_table.serial_modem_control,
             static_cast<uint8_t>((rts ? kModemRts : 0) | (dtr ? kModemDtr : 0)));
}

void drive_parallel_data(uint8_t value) {
    port_out(port_table.parallel_data, value);
}

bool send_raw_byte(uint8_t byte) {
    constexpr uint8_t kHoldingEmpty = 0x20;  // line status bit 5
    // There is no waiting here: on false nothing was sent, and the caller may try again.
    if ((port_in(port_table.serial_line_status) & kHoldingEmpty) == 0) return false;
    port_out(port_table.serial_data, byte);
    return true;
}

int take_raw_byte() {
    constexpr uint8_t kDataReady = 0x01;  // line status bit 0
    // The status is checked first because reading the data register takes the byte out of the
    // UART. The value -1 keeps "nothing arrived" apart from a received 0.
    if ((port_in(port_table.serial_line_status) & kDataReady) == 0) return -1;
    return port_in(port_table.serial_data);
}

}  // namespace td
