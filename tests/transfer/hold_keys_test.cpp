// Keys typed while bytes are on the line wait until the bytes are through, in their order; an
// Esc or F2 among them is kept for the transfer's next abort poll and never reaches the keyboard.
#include "transfer/hold_keys.h"

#include <gtest/gtest.h>

#include "link/ports.h"
#include "pc/host.h"
#include "pc/keyboard.h"

namespace td {
namespace {

int ticks = 0;
int polls = 0;
void typing_tick() {
    ++ticks;
    kbd_type('b');
    kbd_type(27);
    kbd_type_extended(61);
    kbd_type_extended(60);
}
void typing_poll() {
    ++polls;
    kbd_type('p');
}
const HostInput kTypingHost = {typing_poll, nullptr, typing_tick, nullptr};

TEST(HoldKeys, KeysWaitUntilTheBytesAreThrough) {
    kbd_reset();
    set_host_input(&kTypingHost);
    kbd_type('a');
    {
        HoldKeys hold;
        // The driver's waits look for keys and let the host tick: neither sees a key.
        EXPECT_FALSE(kbd_key_waiting());
        host_tick();
        EXPECT_EQ(1, ticks);
        EXPECT_EQ(-1, kbd_read_byte_nowait());
        EXPECT_FALSE(abort_key_pressed());  // not while the bytes are on the line
        EXPECT_EQ(0, polls);
    }
    set_host_input(nullptr);
    EXPECT_EQ('a', kbd_read_byte_nowait());
    EXPECT_EQ('b', kbd_read_byte_nowait());
    EXPECT_EQ(0, kbd_read_byte_nowait());
    EXPECT_EQ(61, kbd_read_byte_nowait());
    EXPECT_EQ(-1, kbd_read_byte_nowait());
    // The Esc and the F2 are one abort, for the poll right after the bytes.
    EXPECT_FALSE(keys_held);
    EXPECT_TRUE(abort_key_pressed());
    EXPECT_FALSE(abort_key_pressed());
    kbd_reset();
}

}  // namespace
}  // namespace td
