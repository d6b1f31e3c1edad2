// The parallel link: each side writes its data port and reads the other's D0-D4 on its status
// port; groups of bits go with a strobe on D4 that the other side acknowledges with its own D4.
// IBM ports carry four bits per strobe, Quadram ports two. All addresses come from port_table;
// last_block_sum is the one of the serial link.
//
// Results:
//   *_send_byte      1 sent; -1 Esc or F2; -2 the other side stopped within the byte, or the
//                    port is gone (link/wait.h)
//   *_receive_byte   the byte 0-255; -1 Esc or F2; -2 as for the send
//   *_send_block,
//   *_receive_block  1 done; 0 the other side stalled within the block; -1 Esc or F2
//   *_call_test      1 the other side has sent the wake-up code 0, else 0
// Every operation leaves 0x10 on the data port, whatever its result (a byte's first wait, ended
// by Esc or F2, writes nothing).
#pragma once

#include <cstdint>

namespace td {

int ibm_send_byte(uint8_t b);
int ibm_receive_byte();
int ibm_send_block(const uint8_t* buffer, int n);
int ibm_receive_block(uint8_t* buffer, int n);
int ibm_call_test();

int quadram_send_byte(uint8_t b);
int quadram_receive_byte();
int quadram_send_block(const uint8_t* buffer, int n);
int quadram_receive_block(uint8_t* buffer, int n);
int quadram_call_test();

// By settings.parallel_type: 1 IBM, 0 Quadram.
int parallel_send_byte(uint8_t b);
int parallel_receive_byte();
int parallel_send_block(const uint8_t* buffer, int n);
int parallel_receive_block(uint8_t* buffer, int n);
int parallel_call_test();
// 1 when the other side has begun a byte (its first strobe is on the line), else 0; reads the
// status port only.
int parallel_byte_begun();

// The data port values of the strobes of one byte.
inline constexpr uint8_t ibm_strobe(uint8_t b, int i) {
    return i == 0 ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>((b & 0x0F) | 0x10);
}
inline constexpr uint8_t quadram_strobe(uint8_t b, int i) {
    switch (i) {
        case 0:
            return static_cast<uint8_t>(b >> 5);
        case 1:
            return static_cast<uint8_t>(((b >> 3) & 0x06) | 0x10);
        case 2:
            return static_cast<uint8_t>((b >> 1) & 0x06);
        default:
            return static_cast<uint8_t>(((b << 1) & 0x06) | 0x10);
    }
}

}  // namespace td
