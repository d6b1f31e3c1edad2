/*
 * Resets the settings and checks the raw bytes of the block, so that the place and order of the
 * fields count as well as their values.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace td {
namespace {

TEST(SettingsBlock, BuiltInDefaultsAndLayout) {
    reset_settings();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&settings);
    EXPECT_EQ(0, std::memcmp(bytes, "HERE:\0", 6));
    EXPECT_EQ(0, std::memcmp(bytes + 42, "HERE0:\0", 7));
    EXPECT_STREQ("*.*", reinterpret_cast<const char*>(bytes + 49));
    // The 18 words, little-endian, in the persisted order.
    const int16_t expected[18] = {1, 1, 1, 0, 0, 1, 2, 1, 1, 1980, 1, 0, 1, 0, 1, 1, 22, 1};
    // Word i starts at byte 6 + 2 * i, low byte first: word 9, 1980 (07BCh), is BCh at byte 24 and
    // 07h at byte 25.
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(expected[i], static_cast<int16_t>(bytes[6 + 2 * i] | (bytes[7 + 2 * i] << 8)))
            << "word " << i;
    }
}

}  // namespace
}  // namespace td
