// The link control layer on one machine: block sizes, aborts, and the header exchange's results.
#include "transfer/link_control.h"

#include <gtest/gtest.h>

#include "keys/macro.h"
#include "link/link_pair.h"
#include "transfer/test_transfer.h"

namespace td {
namespace {

TEST(LinkControl, MaxBlockSizeFromFreeMemory) {
    struct Case {
        int64_t free_bytes;
        int result;
        uint16_t max;
    };
    const Case cases[] = {
        {0, 0, 0},              // k below 0: no buffer
        {255, 0, 0},            //
        {256, 1, 0},            // 0 KiB and 256 bytes to spare
        {1024 + 255, 1, 0},     // under 256 bytes over: one less
        {1024 + 256, 1, 1024},  //
        {8192 + 512, 1, 8192},  //
        {65536, 1, 64512},      // 64 KiB exactly: 63 KiB, the 16-bit limit
        {int64_t{1} << 40, 1, 64512},
    };
    for (const Case& c : cases) {
        new_transfer(true).agreement.refuse();  // a scripted side offers nothing unless told
        set_free_memory_override(c.free_bytes);
        EXPECT_EQ(c.result, work_out_block_sizes(last_transfer())) << c.free_bytes;
        EXPECT_EQ(c.max, last_transfer().max_block_size) << c.free_bytes;
        EXPECT_EQ(last_transfer().max_block_size, last_transfer().block_size);
        EXPECT_EQ(last_transfer().max_block_size, last_transfer().block_length);
    }
    set_free_memory_override(-1);
    EXPECT_EQ(1, work_out_block_sizes(last_transfer()));  // the host's own figure
}

TEST(LinkControl, ShortBlockLengthNeverExceedsTheBlockSize) {
    last_transfer().block_size = 1024;
    EXPECT_EQ(952, short_block_length(last_transfer(), 3000, 2048));
    EXPECT_EQ(1024, short_block_length(last_transfer(), 5000, 0));
    EXPECT_EQ(0, short_block_length(last_transfer(), 3000, 3000));
    EXPECT_EQ(0, short_block_length(last_transfer(), 3000, 4096));  // more arrived than announced
}

TEST(LinkControl, OperatorAbortEndsMacroPlayback) {
    kbd_reset();
    macro.playing = true;
    kbd_type('a');
    EXPECT_EQ(0, operator_abort());
    EXPECT_TRUE(macro.playing);
    kbd_type_extended(61);
    EXPECT_EQ(0, operator_abort());
    EXPECT_EQ(0, operator_abort());  // nothing waits
    kbd_type_extended(60);
    EXPECT_EQ(1, operator_abort());
    EXPECT_FALSE(macro.playing);
    macro.playing = true;
    kbd_type(27);
    EXPECT_EQ(1, operator_abort());
    EXPECT_FALSE(macro.playing);
    EXPECT_FALSE(kbd_key_waiting());
}

// No other side: every exchange waits on its first code until Esc.
TEST(LinkControl, EscInTheHeaderExchangeDependsOnAnAcceptedHeader) {
    for (const LinkSetup& s : {LinkSetup{3, 1, 1, true, 200}, LinkSetup{0, 1, 1, true, 200}}) {
        const std::string com = private_cable("lonely-com");
        const std::string lpt = private_cable("lonely-lpt");
        bring_up(s, com, lpt);
        FileEntry entry{};
        last_transfer().header_accepted = false;
        kbd_type(27);
        EXPECT_EQ(HeaderAnswer::Cancelled, send_file_header(last_transfer(), entry));
        last_transfer().header_accepted = true;
        kbd_type(27);
        EXPECT_EQ(HeaderAnswer::Aborted, send_file_header(last_transfer(), entry));
        kbd_type(27);
        EXPECT_FALSE(send_directory_record(last_transfer(), "C:\\"));
        kbd_type(27);
        EXPECT_FALSE(negotiate_block_size(last_transfer()));
        kbd_type(27);
        EXPECT_EQ(-1, receive_code());
        EXPECT_FALSE(link_failed);
        ports_stop();
        for (const std::string& name : {com, lpt}) {
            char path[512];
            cable_path(name.c_str(), path, sizeof path);
            unlink(path);
        }
    }
}

}  // namespace
}  // namespace td
