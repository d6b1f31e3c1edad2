/*
 * Keeps one process-wide trace file, line-buffered so each newline flushes it; opening closes the
 * previous one, and writes without an open file do nothing.
 */
#include "pc/trace_file.h"

#include <cstdio>

namespace td {

namespace {
std::FILE* file = nullptr;
}  // namespace

bool trace_file_open(const char* path) {
    trace_file_close();
    file = std::fopen(path, "w");
    if (file == nullptr) return false;
    std::setvbuf(file, nullptr, _IOLBF, 1024);
    return true;
}

void trace_file_write(const char* line) {
    if (file != nullptr) std::fputs(line, file);
}

void trace_file_close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
}

}  // namespace td
