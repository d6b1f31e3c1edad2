// The drivers' register accesses, in order, on recording devices and scripted lines.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "link/parallel.h"
#include "link/ports.h"
#include "link/serial.h"
#include "link/wait.h"
#include "pc/bios_ports.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "shell/options.h"
#include "state/settings.h"
#include "transfer/link_control.h"

namespace td {
namespace {

struct Access {
    char op;  // 'i' or 'o'
    uint16_t port;
    uint8_t value;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << a.op << ' ' << std::hex << a.port << ' ' << int(a.value);
}

// A device whose registers read back what was last written; it logs every access.
struct Recorder {
    uint16_t base = 0;
    uint8_t regs[8] = {};
    std::vector<Access>* log = nullptr;
    bool interrupts_off_during_latch = true;
};

uint8_t rec_in(void* self, uint16_t offset) {
    auto* r = static_cast<Recorder*>(self);
    r->log->push_back({'i', static_cast<uint16_t>(r->base + offset), r->regs[offset]});
    return r->regs[offset];
}
void rec_out(void* self, uint16_t offset, uint8_t value) {
    auto* r = static_cast<Recorder*>(self);
    r->log->push_back({'o', static_cast<uint16_t>(r->base + offset), value});
    // The divisor latch bytes go while interrupts are off.
    if (offset <= 1 && (r->regs[3] & 0x80) && interrupts_enabled()) {
        r->interrupts_off_during_latch = false;
    }
    r->regs[offset] = value;
}

class PortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_bios_ports();
        reset_ports();
        reset_settings();
        kbd_reset();
        io_reset();
    }
    void TearDown() override {
        io_reset();
        reset_bios_ports();
        kbd_reset();
    }
    // Lists a recording device in the BIOS data area (offset 0-4 COM, 8-12 LPT).
    Recorder& device(uint16_t bios_offset, uint16_t base, uint16_t count) {
        recorders_.emplace_back();
        Recorder& r = recorders_.back();
        r.base = base;
        r.log = &log_;
        io_install(base, count, IoDevice{rec_in, rec_out, &r});
        bios_set_data_word(bios_offset, base);
        return r;
    }
    std::vector<Access> outs(uint16_t port) const {
        std::vector<Access> v;
        for (const Access& a : log_) {
            if (a.op == 'o' && a.port == port) v.push_back(a);
        }
        return v;
    }
    std::deque<Recorder> recorders_;
    std::vector<Access> log_;
};

TEST_F(PortsTest, SerialSetUpRegisterOrder) {
    Recorder& com1 = device(0, 0x3F8, 8);
    com1.regs[3] = 0x5F;  // break bit (6) set, 7 bits, 2 stops, odd parity
    settings.port_index = 3;
    settings.baud_divisor = 2;
    link_kind = kSerialLink;
    set_up_serial_port();
    const std::vector<Access> want = {
        {'i', 0x3FB, 0x5F}, {'o', 0x3FB, 0xDF},  // latch open
        {'o', 0x3F8, 0x02}, {'o', 0x3F9, 0x00},  // divisor 2
        {'i', 0x3FB, 0xDF}, {'o', 0x3FB, 0x5F},  // latch closed
        {'i', 0x3FB, 0x5F}, {'o', 0x3FB, 0x5F},  // 8 bits
        {'i', 0x3FB, 0x5F}, {'o', 0x3FB, 0x5B},  // 1 stop bit
        {'i', 0x3FB, 0x5B}, {'o', 0x3FB, 0x43},  // no parity, break kept
        {'o', 0x3FC, 0x03},                      // DTR and RTS
    };
    EXPECT_EQ(want, log_);
    EXPECT_TRUE(com1.interrupts_off_during_latch);
    EXPECT_TRUE(interrupts_enabled());
}

TEST_F(PortsTest, SerialSetUpDoesNothingOnAParallelLink) {
    device(0, 0x3F8, 8);
    link_kind = kParallelLink;
    set_up_serial_port();
    EXPECT_TRUE(log_.empty());
}

TEST_F(PortsTest, LookUpsFollowTheBiosWords) {
    device(2, 0x2F8, 8);
    device(10, 0x278, 3);
    EXPECT_EQ(-1, find_serial_port(0));  // COM1 absent: the table keeps 3F8h
    EXPECT_EQ(0x3F8, port_table.serial_data);
    EXPECT_EQ(1, find_serial_port(1));
    EXPECT_EQ(0x2F8, port_table.serial_data);
    EXPECT_EQ(0x2FE, port_table.serial_modem_status);
    EXPECT_EQ(-1, find_parallel_port(2));
    EXPECT_EQ(1, find_parallel_port(1));
    EXPECT_EQ(0x279, port_table.parallel_status);
    EXPECT_EQ((std::vector<Access>{{'o', 0x278, 0x10}}), log_);  // only the idle write
    EXPECT_EQ(-1, find_serial_port(3));
}

TEST_F(PortsTest, SelectingAnAbsentComPortChangesNothing) {
    device(0, 0x3F8, 8);
    settings.port_index = 3;
    link_kind = kSerialLink;
    EXPECT_EQ(0, select_port(4));  // no COM2
    EXPECT_EQ(3, settings.port_index);
    EXPECT_EQ(kSerialLink, link_kind);
    EXPECT_EQ(0x3F8, port_table.serial_data);
    EXPECT_TRUE(log_.empty());  // COM1's lines untouched
}

TEST_F(PortsTest, SelectingAPortLowersTheSerialLinesInUse) {
    Recorder& com1 = device(0, 0x3F8, 8);
    Recorder& com2 = device(2, 0x2F8, 8);
    Recorder& lpt2 = device(10, 0x278, 3);
    com1.regs[4] = 0x02;
    settings.port_index = 3;
    link_kind = kSerialLink;
    EXPECT_EQ(1, select_port(4));  // COM2 while COM1 is in use
    EXPECT_EQ(0x00, com1.regs[4]);
    EXPECT_EQ(0x03, com2.regs[4]);
    EXPECT_EQ(4, settings.port_index);
    EXPECT_EQ(kSerialLink, link_kind);
    EXPECT_EQ(1, select_port(1));  // LPT2 while COM2 is in use
    EXPECT_EQ(0x00, com2.regs[4]);
    EXPECT_EQ(0x10, lpt2.regs[0]);
    EXPECT_EQ(1, settings.port_index);
    EXPECT_EQ(kParallelLink, link_kind);
    log_.clear();
    EXPECT_EQ(0, select_port(2));  // no LPT3
    EXPECT_EQ(1, settings.port_index);
    EXPECT_TRUE(log_.empty());
}

TEST_F(PortsTest, SavedComPortMissingOpensOnTheTableAddresses) {
    Recorder& com1 = device(0, 0x3F8, 8);
    com1.regs[6] = 0x10;  // CTS high: nothing to drain
    settings.port_index = 4;
    link_kind = kSerialLink;
    open_link();
    EXPECT_EQ(0x03, com1.regs[4]);
}

// Esc and F2 end the abortable waits; other keys are swallowed and the wait goes on.
TEST_F(PortsTest, AbortKeys) {
    struct Case {
        std::vector<int> keys;  // -n: extended key n
        bool abort;
    };
    const Case cases[] = {
        {{27}, true}, {{-60}, true}, {{'a', -59, 13}, false}, {{'x', 27}, true}, {{}, false}};
    for (const Case& c : cases) {
        kbd_reset();
        for (int k : c.keys) {
            if (k < 0) {
                kbd_type_extended(static_cast<uint8_t>(-k));
            } else {
                kbd_type(static_cast<uint8_t>(k));
            }
        }
        bool aborted = false;
        for (int i = 0; i < 4 && !aborted; ++i)
            aborted = abort_key_pressed();
        EXPECT_EQ(c.abort, aborted);
        EXPECT_FALSE(kbd_key_waiting());  // every key taken
    }
}

TEST_F(PortsTest, EscDuringSerialWaits) {
    Recorder& com1 = device(0, 0x3F8, 8);
    com1.regs[6] = 0x00;  // CTS low: the other side never gets ready
    com1.regs[4] = 0x03;
    kbd_type('q');
    kbd_type(27);
    EXPECT_EQ(-1, serial_send_byte(0x41));
    EXPECT_EQ(0x02, com1.regs[4]);  // RTS on, DTR off
    EXPECT_TRUE(outs(0x3F8).empty());
    // The receive's waits: CTS low but no data.
    log_.clear();
    kbd_type_extended(60);
    EXPECT_EQ(-1, serial_receive_byte());
    EXPECT_TRUE(outs(0x3FC).empty());  // nothing written
    // The block waits poll no key of their own but still end on Esc.
    com1.regs[6] = 0x10;
    kbd_type(27);
    uint8_t buffer[4];
    EXPECT_EQ(kLinkAborted, serial_receive_block(buffer, 4));
    EXPECT_FALSE(link_failed);
}

// A silent device: the waits without a key poll end after the stall time, the others do not.
TEST_F(PortsTest, StallTimeEndsOnlyTheUnkeyedWaits) {
    set_link_stall_timeout_ms(50);
    Recorder& com1 = device(0, 0x3F8, 8);
    com1.regs[6] = 0x10;
    com1.regs[5] = 0x20;
    uint8_t buffer[4];
    EXPECT_EQ(kLinkStalled, serial_receive_block(buffer, 4));
    EXPECT_TRUE(link_failed);
    EXPECT_EQ(kLinkStalled, serial_send_block(buffer, 4));  // CTS never drops
    EXPECT_EQ(0x02, com1.regs[4]);
    // The receive's first waits keep no limit: only Esc ends them.
    link_failed = false;
    kbd_type(27);
    EXPECT_EQ(-1, serial_receive_byte());
    EXPECT_FALSE(link_failed);
}

TEST_F(PortsTest, BytePendingReadsModemStatusFirst) {
    Recorder& com1 = device(0, 0x3F8, 8);
    com1.regs[6] = 0x10;  // peer idles with RTS on
    com1.regs[5] = 0x01;  // a byte of line noise
    EXPECT_EQ(0, serial_byte_pending());
    EXPECT_EQ((std::vector<Access>{{'i', 0x3FE, 0x10}}), log_);
    com1.regs[6] = 0x00;
    EXPECT_EQ(1, serial_byte_pending());
    EXPECT_EQ(0x01, com1.regs[5]);  // nothing taken
}

// A scripted parallel peer. As a receiver it acknowledges every strobe at once (its D4 follows
// ours); as a sender it shows the strobes of its bytes one by one, each after our acknowledgement.
struct ScriptedPeer {
    std::vector<uint8_t> outputs;  // what our side wrote
    std::deque<uint8_t> strobes;   // the peer's data port values still to show
    uint8_t shown = 0x10;
    bool mirror = false;
    bool hold_last = false;  // the last strobe stays shown after its acknowledgement
};

uint32_t peer_inputs(void* self) {
    auto* p = static_cast<ScriptedPeer*>(self);
    uint8_t d = p->shown;
    if (p->mirror) d = p->outputs.empty() ? 0x10 : (p->outputs.back() & 0x10);
    return (static_cast<uint32_t>(d) & 0x1F) << 12;
}
void peer_outputs(void* self, uint32_t lines) {
    auto* p = static_cast<ScriptedPeer*>(self);
    const auto v = static_cast<uint8_t>(lines);
    p->outputs.push_back(v);
    // Our acknowledgement matches the strobe's D4: show the next strobe.
    if (!p->mirror && (v & 0x10) == (p->shown & 0x10)) {
        if (p->strobes.empty()) {
            if (!p->hold_last) p->shown = 0x10;
        } else {
            p->shown = p->strobes.front();
            p->strobes.pop_front();
        }
    }
}
const LineOps kPeerOps = {peer_inputs, peer_outputs, nullptr, nullptr, nullptr, nullptr, nullptr};

class ParallelTest : public PortsTest {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        ports_install_line(false, 0, Line{&kPeerOps, &peer_});
        settings.port_index = 0;
        link_kind = kParallelLink;
        set_link_stall_timeout_ms(200);
    }
    // The peer sends `bytes` with the strobes of the port type.
    void peer_sends(const std::vector<uint8_t>& bytes, bool ibm) {
        for (uint8_t b : bytes) {
            for (int i = 0; i < (ibm ? 2 : 4); ++i) {
                peer_.strobes.push_back(ibm ? ibm_strobe(b, i) : quadram_strobe(b, i));
            }
        }
        peer_.shown = peer_.strobes.front();
        peer_.strobes.pop_front();
    }
    ScriptedPeer peer_;
};

TEST_F(ParallelTest, SendEncodingsOfA5) {
    peer_.mirror = true;
    settings.parallel_type = 1;
    EXPECT_EQ(1, parallel_send_byte(0xA5));
    EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x15, 0x10}), peer_.outputs);
    peer_.outputs.clear();
    settings.parallel_type = 0;
    EXPECT_EQ(1, parallel_send_byte(0xA5));
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x14, 0x02, 0x12, 0x10}), peer_.outputs);
}

TEST_F(ParallelTest, ReceiveDecodingsOfA5) {
    for (int ibm = 0; ibm < 2; ++ibm) {
        settings.parallel_type = static_cast<int16_t>(ibm);
        peer_.outputs.clear();
        peer_sends({0xA5}, ibm != 0);
        EXPECT_EQ(0xA5, parallel_receive_byte()) << "ibm " << ibm;
        const std::vector<uint8_t> acks =
            ibm ? std::vector<uint8_t>{0x00, 0x10} : std::vector<uint8_t>{0x00, 0x10, 0x00, 0x10};
        EXPECT_EQ(acks, peer_.outputs);
    }
}

TEST_F(ParallelTest, OneByteBlockLeavesSumZero) {
    for (int ibm = 0; ibm < 2; ++ibm) {
        settings.parallel_type = static_cast<int16_t>(ibm);
        last_block_sum = 0x77;
        peer_sends({0xC3}, ibm != 0);
        uint8_t b = 0;
        EXPECT_EQ(kLinkDone, parallel_receive_block(&b, 1));
        EXPECT_EQ(0xC3, b);
        EXPECT_EQ(0, last_block_sum);
        peer_sends({1, 2, 250}, ibm != 0);
        uint8_t three[3];
        EXPECT_EQ(kLinkDone, parallel_receive_block(three, 3));
        EXPECT_EQ(3, last_block_sum);
        EXPECT_EQ(0x10, peer_.outputs.back());
    }
}

TEST_F(ParallelTest, IbmCallTest) {
    settings.parallel_type = 1;
    // An idle peer: no call, and the idle value is written all the same.
    EXPECT_EQ(0, parallel_call_test());
    EXPECT_EQ(std::vector<uint8_t>{0x10}, peer_.outputs);
    // The wake-up code 0 is taken whole.
    peer_sends({0}, true);
    EXPECT_EQ(1, parallel_call_test());
    EXPECT_EQ(0x10, peer_.shown);
    // A byte from 1 to 15 starts like 0 but is not a call: it is lost.
    peer_sends({9}, true);
    EXPECT_EQ(0, parallel_call_test());
    EXPECT_EQ(0x10, peer_.outputs.back());
    // A byte with a high nibble is left alone.
    peer_.outputs.clear();
    peer_sends({0x30}, true);
    EXPECT_EQ(0, parallel_call_test());
    EXPECT_EQ(std::vector<uint8_t>{0x10}, peer_.outputs);
}

TEST_F(ParallelTest, QuadramCallTestTakesTheWholeWakeUpByte) {
    settings.parallel_type = 0;
    EXPECT_EQ(0, parallel_call_test());
    EXPECT_EQ(std::vector<uint8_t>{0x10}, peer_.outputs);
    // The wake-up code 0: its four strobes are acknowledged as a receive would, so the sender
    // finishes the byte.
    peer_.outputs.clear();
    peer_sends({0}, false);
    EXPECT_EQ(1, parallel_call_test());
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x10, 0x00, 0x10}), peer_.outputs);
    EXPECT_EQ(0x10, peer_.shown);
    // A first pair that is not 0: not a call, and nothing is acknowledged.
    peer_.outputs.clear();
    peer_sends({0x40}, false);
    EXPECT_EQ(0, parallel_call_test());
    EXPECT_EQ(std::vector<uint8_t>{0x10}, peer_.outputs);
    // A byte that starts like 0 but is not: taken whole and lost, the line idle again.
    peer_.outputs.clear();
    peer_.strobes.clear();
    peer_sends({0x01}, false);
    EXPECT_EQ(0, parallel_call_test());
    EXPECT_EQ(0x10, peer_.outputs.back());
}

// The other side stops in the middle of a byte: every wait after the first gives up.
TEST_F(ParallelTest, StoppedSenderEndsTheReceive) {
    for (int ibm = 0; ibm < 2; ++ibm) {
        settings.parallel_type = static_cast<int16_t>(ibm);
        peer_.strobes.clear();
        peer_.shown = 0x00;  // a first strobe, then nothing more
        peer_.strobes = {0x00};
        EXPECT_EQ(kLinkLost, parallel_receive_byte());
        EXPECT_EQ(0x10, peer_.outputs.back());
        EXPECT_TRUE(link_failed);
        link_failed = false;
    }
}

}  // namespace
}  // namespace td
