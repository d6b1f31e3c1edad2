// The settings block in the file of a built td, as the tests find it.
#pragma once

#include <elf.h>

#include <cstring>
#include <string>

#include "state/settings.h"

namespace td::test {

// Whether a file offset of an ELF program lies in the file bytes of a loaded segment that is
// writable (or, with `writable` false, read-only).
inline bool in_loaded_segment(const std::string& image, size_t offset, bool writable) {
    if (image.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        const size_t at = header.e_phoff + static_cast<size_t>(i) * header.e_phentsize;
        if (at + sizeof ph > image.size()) return false;
        std::memcpy(&ph, image.data() + at, sizeof ph);
        if (ph.p_type == PT_LOAD && ((ph.p_flags & PF_W) != 0) == writable &&
            offset >= ph.p_offset && offset < ph.p_offset + ph.p_filesz) {
            return true;
        }
    }
    return false;
}

// The settings block's place in the built program: "HERE:" with its NUL, and "HERE0:" with its
// NUL 42 bytes on, in the program's initialised data. With `writable` false: the built-in
// defaults, the same bytes kept read-only elsewhere. npos when there is no such block.
inline size_t block_place(const std::string& image, bool writable = true) {
    const std::string first("HERE:\0", 6);
    const std::string second("HERE0:\0", 7);
    for (size_t at = image.find(first); at != std::string::npos; at = image.find(first, at + 1)) {
        if (image.compare(at + kSecondMarkerOffset, second.size(), second) == 0 &&
            in_loaded_segment(image, at, writable)) {
            return at;
        }
    }
    return std::string::npos;
}

}  // namespace td::test
