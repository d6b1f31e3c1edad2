// The port entry of the options menu on a machine whose ports are test lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "keys/keys.h"
#include "keys/macro.h"
#include "link/ports.h"
#include "menus/menu.h"
#include "menus/snapshot_host.h"
#include "pc/bios_ports.h"
#include "pc/io_bus.h"
#include "pc/line.h"
#include "screen/messages.h"
#include "shell/options.h"
#include "shell/settings_panel.h"
#include "shell/wiring.h"
#include "state/language.h"
#include "state/settings.h"
#include "transfer/link_control.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::SnapshotHost;

// A line that nobody answers on; it remembers what the port drove.
struct QuietLine {
    uint32_t outputs = 0;
    int output_changes = 0;
    uint16_t divisor = 0;
};

const LineOps kQuietOps = {
    [](void*) -> uint32_t { return 0; },
    [](void* self, uint32_t lines) {
        auto* q = static_cast<QuietLine*>(self);
        q->outputs = lines;
        ++q->output_changes;
    },
    [](void* self, uint16_t divisor) { static_cast<QuietLine*>(self)->divisor = divisor; },
    [](void*) { return true; },
    [](void*, uint8_t) {},
    [](void*) { return -1; },
    [](void*) {},
};

class PortMenuTest : public test::ScreenFixture {
  protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        settings.auto_receive = 0;  // no link in these tests
        reset_bios_ports();
        io_reset();
        reset_ports();
        ports_install_line(true, 0, Line{&kQuietOps, &com1});  // COM1 only, COM2 absent
        ports_install_line(false, 0, Line{&kQuietOps, &lpt1});
        reset_menus();
        set_display_language(kThemedEnglish);
        draw_status_area();
    }
    void TearDown() override {
        macro_reset();
        reset_bios_ports();
        io_reset();
        reset_ports();
        ScreenFixture::TearDown();
        reset_menus();
    }
    // The divisor latch of the COM1 UART, read as the program would.
    static int uart_divisor() {
        const uint8_t lcr = port_in(0x3FB);
        port_out(0x3FB, lcr | 0x80);
        const int divisor = port_in(0x3F8) | port_in(0x3F9) << 8;
        port_out(0x3FB, lcr);
        return divisor;
    }
    QuietLine com1, lpt1;
    SnapshotHost host;
};

TEST_F(PortMenuTest, AnAbsentPortChangesNothing) {
    settings.port_index = 3;
    link_kind = kSerialLink;
    const PortTable before = port_table;
    const int changes = com1.output_changes;
    host.text("p").text("e").key(kKeyEsc);  // Port, "E) COM2", leave
    options_menu();
    ASSERT_EQ(3u, host.screens().size());  // options, port, options again
    EXPECT_EQ("    Port Not Available!", SnapshotHost::line_of(host.screens()[2], 25));
    EXPECT_EQ(3, settings.port_index);
    EXPECT_EQ(kSerialLink, link_kind);
    EXPECT_EQ(before.serial_data, port_table.serial_data);
    EXPECT_EQ(before.serial_modem_status, port_table.serial_modem_status);
    EXPECT_EQ(changes, com1.output_changes);  // COM1's lines untouched
}

TEST_F(PortMenuTest, EscInTheSpeedMenuKeepsTheSpeedAndSetsThePortUp) {
    settings.port_index = 0;
    settings.baud_divisor = 6;
    link_kind = kParallelLink;
    host.text("p").text("d").key(kKeyEsc).key(kKeyEsc);  // Port, "D) COM1", no speed, leave
    options_menu();
    EXPECT_EQ(3, settings.port_index);
    EXPECT_EQ(kSerialLink, link_kind);
    EXPECT_EQ(6, settings.baud_divisor);
    EXPECT_EQ(6, uart_divisor());
    EXPECT_EQ(0x03, port_in(0x3FC));  // DTR and RTS up after the set-up
    EXPECT_EQ("19,200 baud on COM1", test::screen_text(19, 48, 19));
}

TEST_F(PortMenuTest, ChoosingASpeedAfterASerialPort) {
    host.text("p").text("d").text("e").key(kKeyEsc);  // COM1 at "E) 9,600"
    options_menu();
    EXPECT_EQ(12, settings.baud_divisor);
    EXPECT_EQ(12, uart_divisor());
}

TEST_F(PortMenuTest, EscInThePortTypeMenuKeepsTheType) {
    settings.port_index = 3;
    settings.parallel_type = 0;
    link_kind = kSerialLink;
    host.text("p").text("a").key(kKeyEsc).key(kKeyEsc);  // Port, "A) LPT1", no type, leave
    options_menu();
    EXPECT_EQ(0, settings.port_index);
    EXPECT_EQ(kParallelLink, link_kind);
    EXPECT_EQ(0, settings.parallel_type);
    EXPECT_EQ(0x00, port_in(0x3FC));  // the serial port given up
    EXPECT_EQ("Warp Speed on LPT1 (QUADRAM)", test::screen_text(19, 48, 28));
}

// A call on COM1 is not for a link on COM2, which is not there (-S2 takes it all the same): the
// port table still holds COM1's addresses, and the automatic receive would take COM1's call for
// its own, fail with "Port Not Available" and find the same call again at every key wait.
TEST_F(PortMenuTest, AutomaticReceiveWatchesOnlyAPortThatIsThere) {
    static const LineOps calling = {  // the port keeps it until the fixture closes it
        [](void*) -> uint32_t { return 0; },  // CTS low: the other side gave a byte
        [](void*, uint32_t) {},
        [](void*, uint16_t) {},
        [](void*) { return true; },
        [](void*, uint8_t) {},
        [](void*) { return 0; },  // the wake-up code, always there
        [](void*) {},
    };
    ports_install_line(true, 0, Line{&calling, nullptr});
    wire_program();
    settings.port_index = 3;
    link_kind = kSerialLink;
    ASSERT_EQ(1, remote_calling());  // COM1's call is seen on COM1
    settings.port_index = 4;
    EXPECT_FALSE(menu_actions.answer_call());
    EXPECT_EQ(std::string(80, ' '), test::screen_text(25, 1, 80));
}

}  // namespace
}  // namespace td
