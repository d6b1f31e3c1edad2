// The pacer of a wait on a line that can block.
#include "pc/idle_pacer.h"

#include <gtest/gtest.h>

#include "pc/line.h"

namespace td {
namespace {

// A line with nothing timed on it: it blocks only when asked to wait untimed, and notes when it
// first was.
int64_t first_untimed_us = 0;
bool fake_block(void*, int64_t, bool untimed) {
    if (untimed && first_untimed_us == 0) first_untimed_us = pacer_now_us();
    return untimed;
}
uint32_t no_inputs(void*) {
    return 0;
}
void no_outputs(void*, uint32_t) {}
void no_close(void*) {}
const LineOps kBlockingOps = {no_inputs, no_outputs, nullptr,  nullptr,
                              nullptr,   nullptr,    no_close, fake_block};

// A wait for the other side's next change spins and yields for a while before it blocks: while
// both sides run, that change comes within microseconds, and a wake-up on a busy machine takes
// far longer, paid on every step of the handshake.
TEST(IdlePacer, WaitForTheOtherSideBlocksOnlyAfterItHasSpunAndYielded) {
    const Line line{&kBlockingOps, nullptr};
    IdlePacer pacer{};
    first_untimed_us = 0;
    const int64_t start_us = pacer_now_us();
    while (first_untimed_us == 0 && pacer_now_us() - start_us < 10000000)
        pace_read(pacer, 7, line);
    ASSERT_NE(0, first_untimed_us) << "the wait never blocked";
    EXPECT_GE(first_untimed_us - start_us, 2000);
}

}  // namespace
}  // namespace td
