/*
 * Packs a compressed block's length with its complement, low bytes first, and unpacks it again
 * only when the two agree and the length suits the block.
 */
#include "transfer/compressed_block.h"

namespace td {

void put_compressed_lead(uint8_t* lead, uint16_t length) {
    const auto complement = static_cast<uint16_t>(~length);
    lead[0] = static_cast<uint8_t>(length & 0xFF);
    lead[1] = static_cast<uint8_t>(length >> 8);
    lead[2] = static_cast<uint8_t>(complement & 0xFF);
    lead[3] = static_cast<uint8_t>(complement >> 8);
}

int compressed_length(const uint8_t* lead, uint16_t block_length) {
    const auto length = static_cast<uint16_t>(lead[0] | (lead[1] << 8));
    const auto complement = static_cast<uint16_t>(lead[2] | (lead[3] << 8));
    // Length 0x0123 travels as 23 01 DC FE. Without the cast, ~length would be a negative int and
    // never match.
    if (complement != static_cast<uint16_t>(~length)) return -1;
    // The sender compresses a block only when that makes it smaller.
    if (length == 0 || length >= block_length) return -1;
    return length;
}

}  // namespace td
