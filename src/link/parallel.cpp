#include "link/parallel.h"

#include "link/ports.h"
#include "link/serial.h"
#include "link/wait.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "shell/settings.h"

namespace td {

namespace {

constexpr uint8_t kStrobe = 0x80;  // status bit 7: 1 while the other side holds D4 low
constexpr uint8_t kIdle = 0x10;
constexpr uint8_t kAckLow = 0x00;
// A call test gives up on a byte that has begun after 4,096 reads and this long past them: our
// reads take microseconds, not the ISA port's, and the other machine is a process that may not
// run for a while.
constexpr int kCallTestReads = 4096;
constexpr int64_t kCallTestMinMs = 50;

uint16_t data_port() {
    return port_table.parallel_data;
}
uint16_t status_port() {
    return port_table.parallel_status;
}

int wait_strobe(bool low) {
    return wait_unkeyed(status_port(), kStrobe, low ? kStrobe : 0);
}

// A byte's first wait that did not end with the other side: nothing has been written.
int fail_first(int r) {
    return r == kLinkAborted ? -1 : kLinkLost;
}

// A byte's operation that failed after its first wait: the line goes back to idle.
int fail_byte(int r) {
    port_out(data_port(), kIdle);
    return r == kLinkAborted ? -1 : kLinkLost;
}

int fail_block(int r, uint8_t sum) {
    last_block_sum = sum;
    port_out(data_port(), kIdle);
    return r;
}

uint8_t ibm_high(uint8_t s) {
    return static_cast<uint8_t>((s << 1) & 0xF0);
}
uint8_t ibm_low(uint8_t s) {
    return static_cast<uint8_t>(s >> 3);
}
uint8_t quadram_take(uint8_t acc, uint8_t s) {
    return static_cast<uint8_t>((acc << 2) | ((s >> 4) & 0x03));
}

// Strobes 2-4 of a Quadram byte after strobe 1 has been written: each written once the other side
// has acknowledged the strobe before it.
int quadram_rest(uint8_t b) {
    for (int i = 1; i < 4; ++i) {
        if (const int r = wait_strobe(i % 2 == 1); r != kLinkDone) return r;
        port_out(data_port(), quadram_strobe(b, i));
    }
    return kLinkDone;
}

// The Quadram receive after the first wait: four pairs, each acknowledged.
int quadram_pairs(uint8_t& acc) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (const int r = wait_strobe(i % 2 == 0); r != kLinkDone) return r;
        }
        acc = quadram_take(acc, port_in(status_port()));
        port_out(data_port(), i % 2 == 0 ? kAckLow : kIdle);
    }
    return kLinkDone;
}

// A call test's wait: the status port until `done`, for 4,096 reads and kCallTestMinMs more.
template <typename Done>
bool call_test_wait(Done done) {
    int64_t since = -1;
    for (int reads = 1;; ++reads) {
        if (done(port_in(status_port()))) return true;
        if (reads < kCallTestReads || reads % 64 != 0) continue;
        const int64_t now = host_millis();
        if (since < 0) {
            since = now;
        } else if (now - since >= kCallTestMinMs) {
            return false;
        }
    }
}

}  // namespace

int ibm_receive_byte() {
    if (const int r = wait_keyed(status_port(), kStrobe, kStrobe); r != kLinkDone) {
        return fail_first(r);
    }
    const uint8_t high = ibm_high(port_in(status_port()));
    port_out(data_port(), kAckLow);
    if (const int r = wait_strobe(false); r != kLinkDone) return fail_byte(r);
    const uint8_t low = ibm_low(port_in(status_port()));
    port_out(data_port(), kIdle);
    return static_cast<uint8_t>(high | low);
}

int ibm_send_byte(uint8_t b) {
    if (const int r = wait_keyed(status_port(), kStrobe, 0); r != kLinkDone) return fail_first(r);
    port_out(data_port(), ibm_strobe(b, 0));
    if (const int r = wait_strobe(true); r != kLinkDone) return fail_byte(r);
    port_out(data_port(), ibm_strobe(b, 1));
    if (const int r = wait_strobe(false); r != kLinkDone) return fail_byte(r);
    port_out(data_port(), kIdle);
    return 1;
}

int ibm_send_block(const uint8_t* buffer, int n) {
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        if (const int r = wait_strobe(false); r != kLinkDone) return fail_block(r, sum);
        sum = static_cast<uint8_t>(sum + buffer[i]);
        port_out(data_port(), ibm_strobe(buffer[i], 0));
        if (const int r = wait_strobe(true); r != kLinkDone) return fail_block(r, sum);
        port_out(data_port(), ibm_strobe(buffer[i], 1));
    }
    last_block_sum = sum;
    if (const int r = wait_strobe(false); r != kLinkDone) return fail_block(r, sum);
    port_out(data_port(), kIdle);
    return kLinkDone;
}

int ibm_receive_block(uint8_t* buffer, int n) {
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        if (const int r = wait_strobe(true); r != kLinkDone) return fail_block(r, sum);
        const uint8_t high = ibm_high(port_in(status_port()));
        port_out(data_port(), kAckLow);
        if (const int r = wait_strobe(false); r != kLinkDone) return fail_block(r, sum);
        buffer[i] = static_cast<uint8_t>(high | ibm_low(port_in(status_port())));
        if (i < n - 1) sum = static_cast<uint8_t>(sum + buffer[i]);
        port_out(data_port(), kIdle);
    }
    last_block_sum = sum;
    return kLinkDone;
}

int ibm_call_test() {
    int result = 0;
    if ((port_in(status_port()) & kStrobe) != 0 && (port_in(status_port()) & 0x78) == 0) {
        port_out(data_port(), kAckLow);
        result = call_test_wait([](uint8_t v) { return (v & 0xF8) == 0; }) ? 1 : 0;
    }
    port_out(data_port(), kIdle);
    return result;
}

int quadram_receive_byte() {
    if (const int r = wait_keyed(status_port(), kStrobe, kStrobe); r != kLinkDone) {
        return fail_first(r);
    }
    uint8_t acc = 0;
    if (const int r = quadram_pairs(acc); r != kLinkDone) return fail_byte(r);
    return acc;
}

int quadram_send_byte(uint8_t b) {
    // No key poll of its own; the first wait still answers Esc and F2.
    if (const int r = wait_unkeyed_unlimited(status_port(), kStrobe, 0); r != kLinkDone) {
        return fail_first(r);
    }
    port_out(data_port(), quadram_strobe(b, 0));
    if (const int r = quadram_rest(b); r != kLinkDone) return fail_byte(r);
    if (const int r = wait_strobe(false); r != kLinkDone) return fail_byte(r);
    port_out(data_port(), kIdle);
    return 1;
}

int quadram_send_block(const uint8_t* buffer, int n) {
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        if (const int r = wait_strobe(false); r != kLinkDone) return fail_block(r, sum);
        sum = static_cast<uint8_t>(sum + buffer[i]);
        port_out(data_port(), quadram_strobe(buffer[i], 0));
        if (const int r = quadram_rest(buffer[i]); r != kLinkDone) return fail_block(r, sum);
    }
    last_block_sum = sum;
    if (const int r = wait_strobe(false); r != kLinkDone) return fail_block(r, sum);
    port_out(data_port(), kIdle);
    return kLinkDone;
}

int quadram_receive_block(uint8_t* buffer, int n) {
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        if (const int r = wait_strobe(true); r != kLinkDone) return fail_block(r, sum);
        uint8_t acc = 0;
        if (const int r = quadram_pairs(acc); r != kLinkDone) return fail_block(r, sum);
        buffer[i] = acc;
        if (i < n - 1) sum = static_cast<uint8_t>(sum + acc);
    }
    last_block_sum = sum;
    return kLinkDone;
}

// Takes the whole wake-up byte, as the IBM test does: each of its four pairs must be 0, and each
// strobe is acknowledged as the Quadram receive does, so the sender's byte always completes.
int quadram_call_test() {
    int result = 0;
    const uint8_t s = port_in(status_port());
    if ((s & kStrobe) != 0 && (s & 0x70) == 0) {
        result = 1;
        for (int strobe = 1; strobe < 4 && result == 1; ++strobe) {
            port_out(data_port(), strobe % 2 == 1 ? kAckLow : kIdle);
            const uint8_t level = strobe % 2 == 1 ? 0 : kStrobe;
            uint8_t seen = 0;
            const bool arrived = call_test_wait([&](uint8_t v) {
                seen = v;
                return (v & kStrobe) == level;
            });
            if (!arrived || (seen & 0x70) != 0) result = 0;
        }
    }
    port_out(data_port(), kIdle);
    return result;
}

int parallel_send_byte(uint8_t b) {
    return settings.parallel_type != 0 ? ibm_send_byte(b) : quadram_send_byte(b);
}
int parallel_receive_byte() {
    return settings.parallel_type != 0 ? ibm_receive_byte() : quadram_receive_byte();
}
int parallel_send_block(const uint8_t* buffer, int n) {
    return settings.parallel_type != 0 ? ibm_send_block(buffer, n) : quadram_send_block(buffer, n);
}
int parallel_receive_block(uint8_t* buffer, int n) {
    return settings.parallel_type != 0 ? ibm_receive_block(buffer, n)
                                       : quadram_receive_block(buffer, n);
}
int parallel_byte_begun() {
    return (port_in(status_port()) & kStrobe) != 0 ? 1 : 0;
}

int parallel_call_test() {
    return settings.parallel_type != 0 ? ibm_call_test() : quadram_call_test();
}

}  // namespace td
