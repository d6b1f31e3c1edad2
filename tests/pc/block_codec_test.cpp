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

}  // namespace
}  // namespace td
