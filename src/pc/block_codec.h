// Compression of data blocks with the host's compression library (zstd), for a transfer between
// two tds that have agreed on it. With compress_block each block stands alone: it is compressed
// without reference to earlier blocks, so a block sent again after a Nak, or the first block of
// a resumed file, decompresses by itself. A BlockContext compresses each block against those
// before it. Without the library at build time nothing is ever compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace td {

// Whether this td can compress and decompress blocks at all.
bool block_codec_available();

// Compresses `n` bytes of `in` into `out` (room for `capacity` bytes). Returns the compressed
// size when it is smaller than `n` and fits, else 0: the block goes raw.
size_t compress_block(const uint8_t* in, size_t n, uint8_t* out, size_t capacity);

// Decompresses `n` bytes of `in`, which must give exactly `expected` bytes, into `out` (room for
// `expected`). False for damaged or foreign input, or any other size: nothing beyond `expected`
// bytes of `out` is ever written.
bool decompress_block(const uint8_t* in, size_t n, uint8_t* out, size_t expected);

// Compression that keeps a context across the blocks of a file, for two tds that have agreed
// on it: each block is compressed against the blocks before it that both sides have settled (up
// to the last kBlockHistory bytes of them), so text shrinks about as much as the whole stream
// would. Each side keeps one context and settles the same blocks in the same order: the sender
// a block the receiver has acknowledged, the receiver a block whose check passed, raw or
// compressed. Compressing or decompressing changes nothing: a block sent again after a Nak is
// compressed the same, to the same bytes, and a damaged block that was decompressed leaves the
// receiver's context as it was. The receiver can also decompress against the context as it was
// before the last block it settled: the sender sends that block again when its Ack was lost. A
// block compressed against a context the other side does not have decompresses to something
// else, and the block's check finds it.
constexpr size_t kBlockHistory = size_t{1} << 20;

class BlockContext {
  public:
    BlockContext();
    ~BlockContext();
    BlockContext(const BlockContext&) = delete;
    BlockContext& operator=(const BlockContext&) = delete;

    // As compress_block and decompress_block, against the blocks settled so far; with
    // `before_last`, against those before the last one settled (false when there is none).
    size_t compress(const uint8_t* in, size_t n, uint8_t* out, size_t capacity);
    bool decompress(const uint8_t* in, size_t n, uint8_t* out, size_t expected,
                    bool before_last = false);
    // The block that both sides now have (its bytes as they are in the file).
    void settle(const uint8_t* block, size_t n);
    // Bytes settled since the start or the last reset.
    uint64_t position() const { return position_; }
    // Forgets every block (a new file).
    void reset();

  private:
    // The bytes a frame is compressed against: the last kBlockHistory settled, or those before
    // the last block.
    const uint8_t* prefix(bool before_last, size_t* size) const;

    // The blocks settled, at [begin_, end_): the context and, before it, what the context was
    // before the last block (`last_` bytes at the end).
    std::vector<uint8_t> history_;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t last_ = 0;
    bool has_last_ = false;
    uint64_t position_ = 0;
    void* compressor_ = nullptr;
    void* decompressor_ = nullptr;
};

}  // namespace td
