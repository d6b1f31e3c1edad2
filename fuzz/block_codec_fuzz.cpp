// Compressed blocks as a peer may send them: decompressed into a buffer of the size the lead
// promised, never written past it, and cross-checked with the library's own decompression; and
// any block compressed comes back as it was.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pc/block_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t expected = (data[0] | (data[1] << 8)) % 65537;
    data += 2;
    size -= 2;
    std::vector<uint8_t> out(expected + 64, 0xA5);
    const bool taken = td::decompress_block(data, size, out.data(), expected);
    for (size_t i = expected; i < out.size(); ++i)
        if (out[i] != 0xA5) __builtin_trap();
    if (taken) {
        std::vector<uint8_t> check(expected + 1);
        const size_t n = ZSTD_decompress(check.data(), check.size(), data, size);
        if (ZSTD_isError(n) || n != expected || std::memcmp(check.data(), out.data(), n) != 0)
            __builtin_trap();
    }
    // The input itself as a block: compressed smaller or not at all, and back whole.
    std::vector<uint8_t> packed(size + 64);
    const size_t p = td::compress_block(data, size, packed.data(), packed.size());
    if (p > 0) {
        if (p >= size) __builtin_trap();
        std::vector<uint8_t> back(size);
        if (!td::decompress_block(packed.data(), p, back.data(), size) ||
            std::memcmp(back.data(), data, size) != 0)
            __builtin_trap();
    }
    return 0;
}
