// Block compression: text shrinks and comes back whole; data that does not shrink goes raw; damaged
// or foreign input is refused without writing past the block.
#include "pc/block_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace td {
namespace {

std::vector<uint8_t> text_block(size_t n) {
    const std::string line = "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
    std::vector<uint8_t> v;
    while (v.size() < n)
        v.insert(v.end(), line.begin(), line.end());
    v.resize(n);
    return v;
}

// Words in no order: text that shrinks by half or so.
std::vector<uint8_t> words_block(size_t n, uint32_t seed) {
    const char* words[] = {"cable", "the",    "file",     "block",     "of",
                           "and",   "serial", "parallel", "directory", "to",
                           "is",    "a",      "received", "sent",      "again"};
    std::mt19937 r(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const std::string w = words[r() % 15];
        v.insert(v.end(), w.begin(), w.end());
        v.push_back(r() % 9 == 0 ? '\n' : ' ');
    }
    v.resize(n);
    return v;
}

std::vector<uint8_t> random_block(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(r());
    return v;
}

TEST(BlockCodec, TextRoundTripsRandomGoesRaw) {
    if (!block_codec_available()) GTEST_SKIP() << "built without libzstd";
    const std::vector<uint8_t> text = text_block(64512);
    std::vector<uint8_t> packed(text.size());
    const size_t n = compress_block(text.data(), text.size(), packed.data(), packed.size());
    ASSERT_GT(n, 0u);
    EXPECT_LT(n, text.size() / 4);
    std::vector<uint8_t> back(text.size());
    ASSERT_TRUE(decompress_block(packed.data(), n, back.data(), back.size()));
    EXPECT_EQ(text, back);
    // Random bytes do not shrink; nor does a block too small to gain.
    const std::vector<uint8_t> noise = random_block(4096, 7);
    EXPECT_EQ(0u, compress_block(noise.data(), noise.size(), packed.data(), packed.size()));
    EXPECT_EQ(0u, compress_block(text.data(), 1, packed.data(), packed.size()));
    // Room for less than the compressed size: raw as well.
    EXPECT_EQ(0u, compress_block(text.data(), text.size(), packed.data(), n - 1));
}

TEST(BlockCodec, DamagedOrForeignInputIsRefused) {
    if (!block_codec_available()) GTEST_SKIP() << "built without libzstd";
    const std::vector<uint8_t> text = text_block(8192);
    std::vector<uint8_t> packed(text.size());
    const size_t n = compress_block(text.data(), text.size(), packed.data(), packed.size());
    ASSERT_GT(n, 0u);
    // The room for the block, guarded at both ends by a canary.
    std::vector<uint8_t> out(text.size() + 16, 0xA5);
    uint8_t* room = out.data() + 8;
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        size_t expected;
    };
    std::vector<uint8_t> flipped(packed.begin(), packed.begin() + static_cast<long>(n));
    flipped[n / 2] ^= 0x10;
    std::vector<uint8_t> truncated(packed.begin(), packed.begin() + static_cast<long>(n - 3));
    const std::vector<Case> cases = {
        {"says another size", {packed.begin(), packed.begin() + static_cast<long>(n)}, 4096},
        {"truncated", truncated, text.size()},
        {"random bytes", random_block(300, 9), text.size()},
        {"a bit flipped", flipped, text.size()},
    };
    for (const Case& c : cases) {
        std::fill(out.begin(), out.end(), 0xA5);
        const bool ok = decompress_block(c.input.data(), c.input.size(), room, c.expected);
        if (ok) {
            // A flip the frame cannot see must still give the right length; the transfer's own
            // check of the block finds the damage.
            EXPECT_STREQ("a bit flipped", c.what);
        }
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(0xA5, out[i]) << c.what;
            EXPECT_EQ(0xA5, out[8 + c.expected + i]) << c.what;
        }
    }
}

// Two sides of a transfer with a context each: the sender compresses, the receiver decompresses,
// and both settle what the receiver has checked.
struct ContextPair {
    BlockContext sender;
    BlockContext receiver;
    // Sends a block (raw when it does not shrink); returns its size on the line, 0 when it did
    // not come back whole.
    size_t send(const std::vector<uint8_t>& block) {
        std::vector<uint8_t> packed(block.size());
        const size_t n = sender.compress(block.data(), block.size(), packed.data(), packed.size());
        std::vector<uint8_t> back(block.size());
        if (n == 0) {
            back = block;
        } else if (!receiver.decompress(packed.data(), n, back.data(), back.size()) ||
                   back != block) {
            return 0;
        }
        sender.settle(block.data(), block.size());
        receiver.settle(back.data(), back.size());
        return n == 0 ? block.size() : n;
    }
};

// Blocks shrink by what came before them, raw ones too, as far back as the history reaches; a
// block sent again is compressed to the same bytes.
TEST(BlockContext, BlocksShrinkByWhatCameBefore) {
    if (!block_codec_available()) GTEST_SKIP() << "built without libzstd";
    ContextPair pair;
    const std::vector<uint8_t> noise = random_block(64512, 1);
    EXPECT_EQ(noise.size(), pair.send(noise));  // raw: it does not shrink by itself
    const size_t again = pair.send(noise);
    EXPECT_GT(again, 0u);
    EXPECT_LT(again, 200u);
    // Compressing changes nothing: the same block gives the same bytes each time.
    std::vector<uint8_t> first(noise.size());
    std::vector<uint8_t> second(noise.size());
    const size_t n1 = pair.sender.compress(noise.data(), noise.size(), first.data(), first.size());
    const size_t n2 =
        pair.sender.compress(noise.data(), noise.size(), second.data(), second.size());
    ASSERT_EQ(n1, n2);
    EXPECT_EQ(0, std::memcmp(first.data(), second.data(), n1));
    EXPECT_EQ(2 * noise.size(), pair.sender.position());
    // Further blocks push the first out of the history: a block that repeats the last shrinks,
    // one that repeats what lies further back than the history does not.
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t i = 0; i < 18; ++i) {
        blocks.push_back(random_block(64512, 100 + i));
        EXPECT_EQ(64512u, pair.send(blocks.back())) << i;
    }
    EXPECT_LT(pair.send(blocks.back()), 200u);
    EXPECT_LT(pair.send(blocks[4]), 200u);  // 15 blocks back: within the history
    EXPECT_EQ(noise.size(), pair.send(noise));
    // Text that repeats what came before takes a fraction of what it takes alone.
    const std::vector<uint8_t> text = words_block(20000, 3);
    std::vector<uint8_t> packed(text.size());
    const size_t alone = compress_block(text.data(), text.size(), packed.data(), packed.size());
    pair.send(text);
    EXPECT_LT(pair.send(text) * 4, alone);
}

// A receiver settles only a block whose check passed: a damaged one leaves its context as it was
// and the block sent again comes back whole; two sides that settled different blocks do not
// understand each other, and the check of the block finds it.
TEST(BlockContext, OnlyACheckedBlockMovesTheReceiver) {
    if (!block_codec_available()) GTEST_SKIP() << "built without libzstd";
    ContextPair pair;
    const std::vector<uint8_t> text = text_block(30000);
    ASSERT_GT(pair.send(text), 0u);
    std::vector<uint8_t> next = text;
    next.at(100) = 'X';
    std::vector<uint8_t> packed(next.size());
    const size_t n = pair.sender.compress(next.data(), next.size(), packed.data(), packed.size());
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> damaged(packed.begin(), packed.begin() + static_cast<long>(n));
    damaged.at(n / 2) ^= 0x04;  // at(): GCC 12 at -O3 takes an empty copy for a null one
    std::vector<uint8_t> back(next.size());
    const bool ok = pair.receiver.decompress(damaged.data(), n, back.data(), back.size());
    EXPECT_FALSE(ok && back == next);
    // The Nak: the same bytes once more.
    ASSERT_TRUE(pair.receiver.decompress(packed.data(), n, back.data(), back.size()));
    EXPECT_EQ(next, back);
    // A receiver that settles another block than the sender.
    pair.sender.settle(next.data(), next.size());
    const std::vector<uint8_t> other = text_block(30001);
    pair.receiver.settle(other.data(), other.size());
    const size_t m = pair.sender.compress(next.data(), next.size(), packed.data(), packed.size());
    ASSERT_GT(m, 0u);
    EXPECT_FALSE(pair.receiver.decompress(packed.data(), m, back.data(), back.size()) &&
                 back == next);
    // Both start again.
    pair.sender.reset();
    pair.receiver.reset();
    EXPECT_EQ(0u, pair.receiver.position());
    EXPECT_GT(pair.send(next), 0u);
}

// The block whose Ack was lost: the receiver has settled it, the sender sends it again as it was
// (compressed against the blocks before it), and the receiver gives it back against the context
// as it was before it settled the block, however far the history has moved on and been shifted
// in its buffer; the context it has now does not give it back. Before any block, and after a
// reset, there is no context before the last block.
TEST(BlockContext, TheBlockBeforeComesBackAgainstTheContextBeforeIt) {
    if (!block_codec_available()) GTEST_SKIP() << "built without libzstd";
    ContextPair pair;
    std::vector<uint8_t> packed(64512);
    std::vector<uint8_t> back(64512);
    EXPECT_FALSE(pair.receiver.decompress(packed.data(), 10, back.data(), back.size(), true));
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t i = 0; i < 48; ++i) {
        // Text that repeats the block two before it, with a change: it shrinks by what lies
        // a whole block further back than the block before it.
        std::vector<uint8_t> block = i < 2 ? words_block(64512, 50 + i) : blocks[blocks.size() - 2];
        block.at(i * 1000 % block.size()) = static_cast<uint8_t>('a' + i % 26);
        const size_t n =
            pair.sender.compress(block.data(), block.size(), packed.data(), packed.size());
        ASSERT_GT(n, 0u) << i;
        ASSERT_TRUE(pair.receiver.decompress(packed.data(), n, back.data(), back.size())) << i;
        ASSERT_EQ(block, back) << i;
        pair.receiver.settle(back.data(), back.size());
        // Its Ack lost: the same bytes again.
        const bool now = pair.receiver.decompress(packed.data(), n, back.data(), back.size());
        if (i >= 2) {
            EXPECT_FALSE(now && back == block) << i;
        }
        ASSERT_TRUE(pair.receiver.decompress(packed.data(), n, back.data(), back.size(), true))
            << i;
        EXPECT_EQ(block, back) << i;
        pair.sender.settle(block.data(), block.size());
        blocks.push_back(block);
    }
    pair.receiver.reset();
    EXPECT_FALSE(pair.receiver.decompress(packed.data(), 10, back.data(), back.size(), true));
}

}  // namespace
}  // namespace td
