// The serial link: the UART programmed once, then every byte handshaken on its own with RTS and
// CTS (four phases), by polling. All addresses come from port_table.
//
// Results:
//   serial_send_byte      1 taken by the other side; -1 Esc or F2 (RTS left on); -2 the port is
//                         gone (link/wait.h)
//   serial_receive_byte   the byte 0-255; -1 Esc or F2; -2 the other side stopped after handing
//                         over the byte (it did not raise RTS again within the stall time), or
//                         the port is gone
//   serial_send_block,
//   serial_receive_block  1 done; 0 the other side stalled within the block; -1 Esc or F2
//   serial_byte_pending   1 when CTS is low and a byte waits in the receive buffer, else 0
#pragma once

#include <cstdint>

#include "pc/line.h"

namespace td {

// The block checksum: after a block send the sum (mod 256) of all bytes, after a block receive
// of n bytes that of the first n-1.
extern uint16_t last_block_sum;

inline constexpr int kLinkLost = -2;  // a byte's handshake never finished, or the port is gone

void set_up_serial_port();
// The line's speed set, in baud (the UART divides 115,200 by the divisor). A byte takes ten bit
// times: eight data bits, a start and a stop bit.
int serial_baud();
int serial_send_byte(uint8_t b);
int serial_receive_byte();
int serial_send_block(const uint8_t* buffer, int n);
int serial_receive_block(uint8_t* buffer, int n);
int serial_byte_pending();
// The line behind the serial port in use when it has the stream calls (pc/line.h), else null.
const Line* serial_stream_line();

}  // namespace td
