// The lines of the port in use as this side sees them: what the other side drives and what this
// side drives, read from the port's registers (for a trace, and the line test).
#pragma once

#include <cstddef>
#include <cstdint>

namespace td {

struct LineState {
    bool serial;
    uint8_t modem_status;     // serial: CTS 10h, DSR 20h, RI 40h, DCD 80h (present levels)
    uint8_t modem_control;    // serial: DTR 01h, RTS 02h
    uint8_t parallel_status;  // parallel: ERROR 08h, SELECT 10h, PAPER END 20h, ACK 40h,
                              // 80h while BUSY is low
    uint8_t parallel_data;    // parallel: D0-D7 as this side drives them
};

// Modem status and modem control bits beyond those the drivers use.
inline constexpr uint8_t kModemCts = 0x10;
inline constexpr uint8_t kModemDsr = 0x20;
inline constexpr uint8_t kModemRi = 0x40;
inline constexpr uint8_t kModemDcd = 0x80;
inline constexpr uint8_t kModemDtr = 0x01;
inline constexpr uint8_t kModemRts = 0x02;

// The port of the link kind in use (port_table).
LineState read_line_state();

// "CTS 1 DSR 0 DCD 0 RI 0, RTS 1 DTR 0" or "ERROR 1 SELECT 0 PAPER-END 0 ACK 0 BUSY 1, data 10h":
// the other side's lines, then this side's. Returns the length.
int format_line_state(const LineState& state, char* text, size_t size);

// The line test drives the lines itself: RTS and DTR of the serial port (OUT1 and OUT2 stay
// off), D0-D7 of the parallel port.
void drive_serial_lines(bool rts, bool dtr);
void drive_parallel_data(uint8_t value);
// A byte written to the UART without a handshake, when its holding register is empty (false when
// it is not); a byte that has arrived, or -1.
bool send_raw_byte(uint8_t byte);
int take_raw_byte();

}  // namespace td
