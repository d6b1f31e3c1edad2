#include "pc/block_codec.h"

#ifdef TD_HAVE_ZSTD
#include <zstd.h>
#endif

namespace td {

namespace {
// A fast level: at 115,200 baud a 64,512-byte block takes over five seconds on the line, and at
// the parallel cables' few MB/s the compression must not become the slower end.
constexpr int kLevel = 3;
}  // namespace

#ifdef TD_HAVE_ZSTD

namespace {
// One context each way for the whole run: a block's compression then allocates nothing.
ZSTD_CCtx* compressor() {
    static ZSTD_CCtx* c = ZSTD_createCCtx();
    return c;
}
ZSTD_DCtx* decompressor() {
    static ZSTD_DCtx* d = ZSTD_createDCtx();
    return d;
}
}  // namespace

bool block_codec_available() {
    return compressor() != nullptr && decompressor() != nullptr;
}

size_t compress_block(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) {
    if (n == 0 || compressor() == nullptr) return 0;
    const size_t room = capacity < n - 1 ? capacity : n - 1;  // smaller than raw, or not at all
    const size_t r = ZSTD_compressCCtx(compressor(), out, room, in, n, kLevel);
    if (ZSTD_isError(r) || r == 0 || r >= n) return 0;
    return r;
}

bool decompress_block(const uint8_t* in, size_t n, uint8_t* out, size_t expected) {
    if (decompressor() == nullptr || n == 0) return false;
    // The frame must say how much it holds, and say exactly `expected`, before anything is
    // written.
    const unsigned long long size = ZSTD_getFrameContentSize(in, n);
    if (size != expected) return false;
    const size_t r = ZSTD_decompressDCtx(decompressor(), out, expected, in, n);
    return !ZSTD_isError(r) && r == expected;
}

#else

bool block_codec_available() {
    return false;
}

size_t compress_block(const uint8_t*, size_t, uint8_t*, size_t) {
    return 0;
}

bool decompress_block(const uint8_t*, size_t, uint8_t*, size_t) {
    return false;
}

#endif

}  // namespace td
