// Compression of one data block with the host's compression library (zstd), for a transfer
// between two tds that have agreed on it. Each block stands alone: it is compressed without
// reference to earlier blocks, so a block sent again after a Nak, or the first block of a resumed
// file, decompresses by itself. Without the library at build time nothing is ever compressed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace td {

// Whether this td can compress and decompress blocks at all.
bool block_codec_available();

// Compresses `n` bytes of `in` into `out` (room for `capacity` bytes). Returns the compressed
// size when it is smaller than `n` and fits, else 0: the block goes raw.
size_t compress_block(const uint8_t* in, size_t n, uint8_t* out, size_t capacity);

// Decompresses `n` bytes of `in`, which must give exactly `expected` bytes, into `out` (room for
// `expected`). False for damaged or foreign input, or any other size: nothing beyond `expected`
// bytes of `out` is ever written.
bool decompress_block(const uint8_t* in, size_t n, uint8_t* out, size_t expected);

}  // namespace td
