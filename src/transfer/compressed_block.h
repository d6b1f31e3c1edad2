// A compressed data block between two tds that have agreed on kCapCompress (extension.h). It
// takes the place of code 1 and the block's data; a ShortBlock before it and the answers after it
// are as for any block:
//
//   kCompressedBlock, the compressed length L (16 bits) and its complement, L bytes of the block
//   compressed on its own (pc/block_codec.h), then the CRC-32 of the block's number and its
//   UNcompressed data, as after a raw block.
//
// The receiver knows the block's real length (block_length) as for a raw block and decompresses
// into exactly that. A lead whose length and complement disagree, or whose L is 0 or not smaller
// than the block, is refused (what the sender still sends of it is let go, then Nak); so is a
// block that does not decompress to its length or fails its CRC. Each is sent again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/wire.h"

namespace td {

// kCompressedBlock (wire.h) is a code no other peer sends; a peer that has not agreed on
// compression never sees it, and a td that has not counts it as any unrecognised code.
// The length and its complement after the code.
inline constexpr int kCompressedLead = 4;

// Writes the lead of a compressed block of `length` bytes.
void put_compressed_lead(uint8_t* lead, uint16_t length);
// The compressed length a lead announces for a block of `block_length` bytes, or -1 when it is
// not one to take.
int compressed_length(const uint8_t* lead, uint16_t block_length);

}  // namespace td
