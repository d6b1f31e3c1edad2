// The free memory figure that sizes the transfer buffer. On Linux it is MemAvailable of
// /proc/meminfo; a test can set its own figure.
#pragma once

#include <cstdint>

namespace td {

// Free memory in bytes (MemAvailable; 640 KiB when it cannot be read).
int64_t host_free_memory();
// A figure to report instead (tests); a negative value goes back to the host's.
void set_free_memory_override(int64_t bytes);

}  // namespace td
