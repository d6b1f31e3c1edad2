/*
 * Reports the memory the host has available, from a figure set by hand or else from /proc/meminfo,
 * read afresh on each call.
 */
#include "pc/free_memory.h"

#include <cstdio>

namespace td {

namespace {
// Negative means no override, so zero is reported as a real figure.
int64_t override_bytes = -1;
}

void set_free_memory_override(int64_t bytes) {
    override_bytes = bytes;
}

int64_t host_free_memory() {
    if (override_bytes >= 0) return override_bytes;
    int64_t result = 640 * 1024;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        long long kib = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) {
                result = static_cast<int64_t>(kib) * 1024;
                break;
            }
        }
        std::fclose(f);
    }
    return result;
}

}  // namespace td
