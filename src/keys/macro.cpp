// The macro buffer and the macro files.
#include "keys/macro.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "state/redraw.h"

namespace td {

MacroState macro = {{}, 0, kMacroBufferSize, false, false};
char macro_name[65] = "";

// The buffer's bytes and macro_name stay. The position returns to 0, so a recording has to be
// stored before this call.
void macro_reset() {
    macro.recording = false;
    macro.playing = false;
    macro.position = 0;
    macro.limit = kMacroBufferSize;
    request_areas(kAreaVideoMacroRows);
}

void macro_file_name(char* out, size_t size) {
    if (std::strchr(macro_name, '.') != nullptr) {
        std::snprintf(out, size, "%s", macro_name);
    } else {
        std::snprintf(out, size, "%s.%s", macro_name, "MAC");
    }
}

int macro_load() {
    // A name of 64 characters with ".MAC" and the closing zero takes 69 bytes, so it fits.
    char name[80];
    macro_file_name(name, sizeof name);
    const int handle = dos_open(name, kOpenReadWrite);
    if (handle < 0) return 0;
    const int32_t count = dos_read(handle, macro.buffer, kMacroBufferSize);
    dos_close(handle);
    macro.position = 0;
    // An empty file or a failed read gives limit 0 and still returns 1; playback then ends at its
    // first key request.
    macro.limit = count > 0 ? count : 0;
    return 1;
}

int macro_store() {
    char name[80];
    macro_file_name(name, sizeof name);
    const int handle = dos_create(name, 0);
    if (handle < 0) return -1;
    // The position left by recording is the byte count, so loading or resetting first would lose
    // it.
    const auto count = static_cast<uint32_t>(macro.position);
    const bool written = dos_write(handle, macro.buffer, count) == static_cast<int32_t>(count);
    // The close is a statement of its own, so the handle is released even after a short write.
    const bool closed = dos_close(handle) >= 0;
    // A file that did not take every key would later play only part of them: none is kept.
    if (!written || !closed) {
        dos_delete(name);
        return 0;
    }
    return 1;
}

}  // namespace td
