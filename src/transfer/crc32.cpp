/*
 * Computes CRC-32 one byte at a time from a table of 256 remainders built at compile time.
 */
#include "transfer/crc32.h"

#include <array>

namespace td {

namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32(const void* data, size_t n, uint32_t crc) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Undoes the last inversion of an earlier result, so data may be summed in pieces; 0 gives the
    // all-ones start.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace td
