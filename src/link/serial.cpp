#include "link/serial.h"

#include "link/ports.h"
#include "link/wait.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "state/settings.h"

namespace td {

uint16_t last_block_sum = 0;

namespace {

// Register bits.
constexpr uint8_t kDivisorLatch = 0x80;  // line control bit 7
constexpr uint8_t kHoldingEmpty = 0x20;  // line status bit 5
constexpr uint8_t kDataReady = 0x01;     // line status bit 0
constexpr uint8_t kCts = 0x10;           // modem status bit 4, the present level
// Modem control values.
constexpr uint8_t kLinesUp = 0x03;  // DTR and RTS
constexpr uint8_t kReady = 0x02;    // RTS alone
constexpr uint8_t kGiven = 0x00;    // RTS off: a byte has been given or taken

// A port whose device raises its lines for a moment when a program opens it (a real serial port:
// the kernel raises RTS and DTR before the program can lower them): until a byte has crossed
// since the set-up, the other side's RTS that rises while this side waits to send counts as
// "ready" only once it has stayed up this long. A receiver opened while this side calls would
// otherwise take the call's first byte for given before it can see it.
constexpr int64_t kSettleMs = 50;
bool settling = false;

bool port_pulses_at_open() {
    bool serial = false;
    int n = 0;
    return listed_port(port_table.serial_modem_status, serial, n) && serial &&
           ports_line_pulses_at_open(true, n);
}

// Step 1's wait for CTS high, with the settling above.
int wait_ready() {
    const PortTable& p = port_table;
    const bool was_low = (port_in(p.serial_modem_status) & kCts) == 0;
    int r = wait_keyed(p.serial_modem_status, kCts, kCts);
    if (!settling || !was_low || !port_pulses_at_open()) return r;
    while (r == kLinkDone) {
        const int64_t since = host_millis();
        bool stayed = true;
        while (host_millis() - since < kSettleMs) {
            if ((port_in(p.serial_modem_status) & kCts) == 0) {
                stayed = false;
                break;
            }
            if (abort_key_pressed()) return kLinkAborted;
        }
        if (stayed) return kLinkDone;
        r = wait_keyed(p.serial_modem_status, kCts, kCts);
    }
    return r;
}

}  // namespace

int serial_baud() {
    return 115200 / (settings.baud_divisor > 0 ? settings.baud_divisor : 1);
}

void set_up_serial_port() {
    if (link_kind != kSerialLink) return;
    find_serial_port(settings.port_index - 3);
    const PortTable& p = port_table;
    disable_interrupts();
    port_out(p.serial_line_control, port_in(p.serial_line_control) | kDivisorLatch);
    const auto divisor = static_cast<uint16_t>(settings.baud_divisor);
    port_out(p.serial_data, static_cast<uint8_t>(divisor & 0xFF));
    port_out(p.serial_interrupt_enable, static_cast<uint8_t>(divisor >> 8));
    port_out(p.serial_line_control, port_in(p.serial_line_control) ^ kDivisorLatch);
    enable_interrupts();
    // 8 data bits.
    port_out(p.serial_line_control, (port_in(p.serial_line_control) & 0x7C) | 0x03);
    // 1 stop bit.
    port_out(p.serial_line_control, port_in(p.serial_line_control) & 0x7B);
    // No parity.
    port_out(p.serial_line_control, port_in(p.serial_line_control) & 0x47);
    port_out(p.serial_modem_control, kLinesUp);
    settling = true;
}

int serial_send_byte(uint8_t b) {
    const PortTable& p = port_table;
    int r = wait_ready();
    if (r == kLinkDone) r = wait_keyed(p.serial_line_status, kHoldingEmpty, kHoldingEmpty);
    if (r == kLinkDone) {
        port_out(p.serial_data, b);
        port_out(p.serial_modem_control, kGiven);
        r = wait_keyed(p.serial_modem_status, kCts, 0);
    }
    port_out(p.serial_modem_control, kReady);
    if (r == kLinkDone) {
        settling = false;
        return 1;
    }
    return r == kLinkAborted ? -1 : kLinkLost;
}

int serial_receive_byte() {
    const PortTable& p = port_table;
    int r = wait_keyed(p.serial_modem_status, kCts, 0);
    if (r == kLinkDone) r = wait_keyed(p.serial_line_status, kDataReady, kDataReady);
    if (r != kLinkDone) return r == kLinkAborted ? -1 : kLinkLost;
    const uint8_t b = port_in(p.serial_data);
    port_out(p.serial_modem_control, kGiven);
    r = wait_unkeyed(p.serial_modem_status, kCts, kCts);
    port_out(p.serial_modem_control, kReady);
    if (r == kLinkAborted) return -1;
    if (r == kLinkStalled) return kLinkLost;
    settling = false;
    return b;
}

int serial_send_block(const uint8_t* buffer, int n) {
    const PortTable& p = port_table;
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        int r = wait_unkeyed(p.serial_line_status, kHoldingEmpty, kHoldingEmpty);
        if (r == kLinkDone) r = wait_unkeyed(p.serial_modem_status, kCts, kCts);
        if (r != kLinkDone) {
            last_block_sum = sum;
            port_out(p.serial_modem_control, kReady);
            return r;
        }
        // Counted before its acknowledgement, so a byte that stalls after being written is still
        // in the sum. It wraps at 256: bytes 200 and 100 give 44.
        sum = static_cast<uint8_t>(sum + buffer[i]);
        port_out(p.serial_data, buffer[i]);
        port_out(p.serial_modem_control, kGiven);
        r = wait_unkeyed(p.serial_modem_status, kCts, 0);
        port_out(p.serial_modem_control, kReady);
        if (r != kLinkDone) {
            last_block_sum = sum;
            return r;
        }
    }
    last_block_sum = sum;
    return kLinkDone;
}

int serial_receive_block(uint8_t* buffer, int n) {
    const PortTable& p = port_table;
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        int r = wait_unkeyed(p.serial_modem_status, kCts, 0);
        if (r == kLinkDone) r = wait_unkeyed(p.serial_line_status, kDataReady, kDataReady);
        if (r != kLinkDone) {
            last_block_sum = sum;
            return r;
        }
        buffer[i] = port_in(p.serial_data);
        // The last byte is stored but not summed: for 200, 100 and 7 the result is 44.
        if (i < n - 1) sum = static_cast<uint8_t>(sum + buffer[i]);
        port_out(p.serial_modem_control, kGiven);
        r = wait_unkeyed(p.serial_modem_status, kCts, kCts);
        port_out(p.serial_modem_control, kReady);
        if (r != kLinkDone) {
            last_block_sum = sum;
            return r;
        }
    }
    last_block_sum = sum;
    return kLinkDone;
}

int serial_byte_pending() {
    const PortTable& p = port_table;
    // Only status registers are read, so a waiting byte stays in the buffer for the receive that
    // follows.
    if ((port_in(p.serial_modem_status) & kCts) != 0) return 0;
    return (port_in(p.serial_line_status) & kDataReady) != 0 ? 1 : 0;
}

const Line* serial_stream_line() {
    bool serial = false;
    int n = 0;
    if (!listed_port(port_table.serial_modem_status, serial, n) || !serial) return nullptr;
    const Line* line = ports_line(true, n);
    return line != nullptr && line->ops->stream_enter != nullptr ? line : nullptr;
}

}  // namespace td
