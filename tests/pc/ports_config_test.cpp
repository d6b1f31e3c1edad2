// The machine's port configuration: options, the installed-port table, absent devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/bios_ports.h"
#include "pc/cable.h"
#include "pc/io_bus.h"

namespace td {
namespace {

// The port settings, the BIOS data and the I/O bus outlive a single test, so they are reset both
// before and after each one.
class PortsConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_bios_ports();
        io_reset();
    }
    void TearDown() override {
        reset_bios_ports();
        io_reset();
        for (const std::string& name : names_) {
            char path[512];
            cable_path(name.c_str(), path, sizeof path);
            unlink(path);
        }
    }
    // Returns a device such as cable:cfg-4711-c1 in process 4711. The process id keeps test
    // processes running side by side off each other's cables, and the noted name lets TearDown
    // unlink the file.
    std::string cable(const char* what) {
        names_.push_back("cfg-" + std::to_string(getpid()) + "-" + what);
        return "cable:" + names_.back();
    }
    std::vector<std::string> names_;
};

TEST_F(PortsConfig, Options) {
    struct Case {
        const char* arg;
        bool taken;
        bool refused;  // one of ours, with a bad value
    };
    const Case cases[] = {
        {"--com1=none", true, false},
        {"--com3=/dev/ttyS0", true, false},
        {"--lpt3=cable:x", true, false},
        {"--lpt2=/dev/parport0", true, false},
        {"--com2=tcp:host:23", true, false},
        {"--com2=listen:2323", true, false},
        {"--com4=none", false, false},
        {"--com1=", false, true},
        {"--link-timeout=2.5", true, false},
        {"--link-timeout=0", false, true},
        {"--link-timeout=x", false, true},
        {"--cable-unthrottled", true, false},
        {"--cable-errors=0.01", true, false},
        {"--cable-errors=2", false, true},
        {"--cable-errors=1e-4:77", true, false},
        {"--cable-errors=0.01:", false, true},
        {"--cable-errors=0.01:x", false, true},
        {"--cable-errors=0.01:-1", false, true},
        {"--colour", false, false},
        {"-C", false, false},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so ports_option has to write the flag in
        // every case, even for an option that is not one of ours, such as --com4=none.
        bool refused = !c.refused;
        EXPECT_EQ(c.taken, ports_option(c.arg, &refused)) << c.arg;
        EXPECT_EQ(c.refused, refused) << c.arg;
    }
    ::testing::internal::GetCapturedStderr();
    // Refused values must leave the accepted ones alone: 2.5 seconds stays 2500 ms after 0 and x,
    // and the rate 1e-4 with seed 77 outlasts the three malformed seeds.
    EXPECT_EQ(2500, link_stall_timeout_ms());
    EXPECT_EQ(1e-4, cable_options.bit_error_rate);
    EXPECT_EQ(77u, cable_options.error_seed);
}

TEST_F(PortsConfig, InstalledPortTable) {
    ASSERT_TRUE(ports_option(("--com1=" + cable("c1")).c_str()));
    ASSERT_TRUE(ports_option(("--com3=" + cable("c3")).c_str()));
    ASSERT_TRUE(ports_option(("--lpt1=" + cable("l1")).c_str()));
    ASSERT_TRUE(ports_option(("--lpt3=" + cable("l3")).c_str()));
    EXPECT_EQ(4, ports_start());
    // Four COM words, then four LPT words. An absent port leaves a zero in its own place and later
    // ports do not move up: LPT3 is word 6 with LPT2's word 5 empty.
    const uint16_t want[8] = {0x3F8, 0, 0x3E8, 0, 0x378, 0, 0x3BC, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(want[i], bios_data_word(static_cast<uint16_t>(2 * i)));
    // The models answer at their addresses: the UART's scratch register, the data latch.
    port_out(0x3EF, 0x5A);
    EXPECT_EQ(0x5A, port_in(0x3EF));
    port_out(0x3BC, 0x10);
    EXPECT_EQ(0x10, port_in(0x3BC));
    EXPECT_EQ(0xFF, port_in(0x2F8));  // COM2 absent
    // Stopping clears the table and takes the models off the bus, so COM1's address reads FFh like
    // that of a port never installed.
    ports_stop();
    EXPECT_EQ(0, bios_data_word(0));
    EXPECT_EQ(0xFF, port_in(0x3F8));
}

TEST_F(PortsConfig, UnusableDevicesAreAbsent) {
    // The options are taken here because the device is only tried in ports_start, which then
    // counts no port and names each failed one on standard error.
    ASSERT_TRUE(ports_option("--com1=/dev/td-no-such-tty"));
    ASSERT_TRUE(ports_option("--com2=/dev/null"));   // not a tty
    ASSERT_TRUE(ports_option("--lpt1=/dev/null"));   // not a parport
    ASSERT_TRUE(ports_option("--lpt2=tcp:host:1"));  // serial only
    ASSERT_TRUE(ports_option("--com3=listen:notaport"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, ports_start());
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const char* port : {"COM1", "COM2", "COM3", "LPT1", "LPT2"}) {
        EXPECT_NE(std::string::npos, err.find(port)) << err;
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0, bios_data_word(static_cast<uint16_t>(2 * i)));
}

}  // namespace
}  // namespace td
