#include "pc/block_codec.h"

#include <cstring>

#ifdef TD_HAVE_ZSTD
#include <zstd.h>
#endif

namespace td {

namespace {
// A fast level: at 115,200 baud a 64,512-byte block takes over five seconds on the line, and at
// the parallel cables' few MB/s the compression must not become the slower end.
constexpr int kLevel = 3;
// The window of a context's frames: room for the history and a block after it.
constexpr int kContextWindowLog = 21;
static_assert(kBlockHistory + 65536 <= size_t{1} << kContextWindowLog);
}  // namespace

// Room for the context before the last block and that block (kBlockHistory at most each), so
// that both prefixes stay whole until the next block is settled.
BlockContext::BlockContext() : history_(2 * kBlockHistory) {}

void BlockContext::settle(const uint8_t* block, size_t n) {
    position_ += n;
    if (n >= kBlockHistory) {
        // Its last bytes are the whole context; nothing is kept from before it.
        std::memcpy(history_.data(), block + n - kBlockHistory, kBlockHistory);
        begin_ = 0;
        end_ = kBlockHistory;
        has_last_ = false;
        return;
    }
    // What the context was becomes the context before the last block.
    const size_t keep = end_ - begin_ < kBlockHistory ? end_ - begin_ : kBlockHistory;
    begin_ = end_ - keep;
    if (end_ + n > history_.size()) {
        std::memmove(history_.data(), history_.data() + begin_, keep);
        begin_ = 0;
        end_ = keep;
    }
    std::memcpy(history_.data() + end_, block, n);
    end_ += n;
    last_ = n;
    has_last_ = true;
}

const uint8_t* BlockContext::prefix(bool before_last, size_t* size) const {
    const size_t end = before_last ? end_ - last_ : end_;
    const size_t begin = end - begin_ > kBlockHistory ? end - kBlockHistory : begin_;
    *size = end - begin;
    return history_.data() + begin;
}

void BlockContext::reset() {
    begin_ = end_ = last_ = 0;
    has_last_ = false;
    position_ = 0;
}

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

BlockContext::~BlockContext() {
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(compressor_));
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(decompressor_));
}

size_t BlockContext::compress(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) {
    if (n == 0) return 0;
    if (compressor_ == nullptr) {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        if (c == nullptr) return 0;
        ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kLevel);
        ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, kContextWindowLog);
        compressor_ = c;
    }
    auto* c = static_cast<ZSTD_CCtx*>(compressor_);
    ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
    // The history is the content right before the block, for this frame only.
    size_t size = 0;
    const uint8_t* before = prefix(false, &size);
    if (ZSTD_isError(ZSTD_CCtx_refPrefix(c, before, size))) return 0;
    const size_t room = capacity < n - 1 ? capacity : n - 1;
    const size_t r = ZSTD_compress2(c, out, room, in, n);
    if (ZSTD_isError(r) || r == 0 || r >= n) return 0;
    return r;
}

bool BlockContext::decompress(const uint8_t* in, size_t n, uint8_t* out, size_t expected,
                              bool before_last) {
    if (n == 0 || (before_last && !has_last_)) return false;
    if (decompressor_ == nullptr) {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        if (d == nullptr) return false;
        ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kContextWindowLog);
        decompressor_ = d;
    }
    if (ZSTD_getFrameContentSize(in, n) != expected) return false;
    auto* d = static_cast<ZSTD_DCtx*>(decompressor_);
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    size_t size = 0;
    const uint8_t* before = prefix(before_last, &size);
    if (ZSTD_isError(ZSTD_DCtx_refPrefix(d, before, size))) return false;
    const size_t r = ZSTD_decompressDCtx(d, out, expected, in, n);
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

BlockContext::~BlockContext() = default;

size_t BlockContext::compress(const uint8_t*, size_t, uint8_t*, size_t) {
    return 0;
}

bool BlockContext::decompress(const uint8_t*, size_t, uint8_t*, size_t, bool) {
    return false;
}

#endif

}  // namespace td
