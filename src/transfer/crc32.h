// CRC-32 (the reflected 0xEDB88320 polynomial of zip and Ethernet), table-driven. A running value
// is continued by passing the last result as `crc`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace td {

uint32_t crc32(const void* data, size_t n, uint32_t crc = 0);

}  // namespace td
