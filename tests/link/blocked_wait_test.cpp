// The waits of the drivers on a virtual cable block once they have spun a moment; the keys still
// end them.
#include <gtest/gtest.h>

#include <chrono>

#include "link/link_pair.h"
#include "link/serial.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"

namespace td {
namespace {

constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;

// The keyboard's third poll types Esc: by then the wait has blocked on the silent line.
int polls = 0;
void esc_on_third_poll() {
    if (++polls == 3) kbd_type(27);
}
const HostInput kEscLater = {esc_on_third_poll, nullptr, nullptr, nullptr};

// The other side keeps RTS down until it sees this side's DTR drop (the send gives up on the Esc
// and leaves RTS alone up); after 5 s it raises RTS all the same, so a wait that went on blocking
// through the key would get CTS and send.
TEST(LinkPair, EscEndsAWaitBlockedOnASilentSide) {
    const LinkSetup s;
    LinkPeer peer(s, s, [] {
        port_out(port_table.serial_modem_control, 0x01);  // DTR alone
        const int64_t give_up = host_millis() + 5000;
        bool dtr_dropped = false;
        while (!dtr_dropped && host_millis() < give_up)
            dtr_dropped = (port_in(port_table.serial_modem_status) & kDsr) == 0;
        port_out(port_table.serial_modem_control, 0x03);
        return dtr_dropped ? 0 : 1;
    });
    while ((port_in(port_table.serial_modem_status) & kCts) != 0) {
    }
    polls = 0;
    set_host_input(&kEscLater);
    EXPECT_EQ(-1, serial_send_byte(0x41));
    EXPECT_GE(polls, 3);
    set_host_input(nullptr);
    kbd_reset();
    EXPECT_EQ(0, peer.join());
}

}  // namespace
}  // namespace td
