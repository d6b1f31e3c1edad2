/*
 * Maps the eight ports of a polled 8250 onto a line backend. Bus accesses pass through the
 * device's callbacks to uart_read and uart_write, which share the register state in Uart and the
 * two pacers for status polling. uart_init has to run first, because both reach the backend
 * through u.line.ops. A backend may leave receive, transmit, transmit_ready and set_divisor null,
 * but inputs and set_outputs are called unchecked.
 */
#include "pc/uart.h"

namespace td {

namespace {

// Takes a byte that has arrived into the empty receive buffer.
void take_arrived(Uart& u) {
    if (u.line.ops->receive == nullptr) return;
    const int b = u.line.ops->receive(u.line.self);
    // A negative result means no byte, so the buffer and data_ready stay as they were.
    if (b < 0) return;
    u.receive_buffer = static_cast<uint8_t>(b);
    u.data_ready = true;
}

// Passes the complete state of both outputs each time, so a cleared bit lowers its line.
void drive_lines(Uart& u) {
    uint32_t lines = 0;
    if (u.modem_control & kMcrRts) lines |= kLineRts;
    if (u.modem_control & kMcrDtr) lines |= kLineDtr;
    u.line.ops->set_outputs(u.line.self, lines);
}

uint8_t bus_in(void* self, uint16_t offset) {
    return uart_read(*static_cast<Uart*>(self), offset);
}
void bus_out(void* self, uint16_t offset, uint8_t value) {
    uart_write(*static_cast<Uart*>(self), offset, value);
}

}  // namespace

void uart_init(Uart& uart, Line line) {
    uart = Uart{};
    uart.line = line;
    // 115,200 / 12 gives 9600 baud; 0x03 below is 8N1 with the divisor latch closed.
    uart.divisor = 12;
    uart.line_control = 0x03;
    if (line.ops->set_divisor != nullptr) line.ops->set_divisor(line.self, uart.divisor);
}

uint8_t uart_read(Uart& u, uint16_t offset) {
    // Only a run of reads of one status register with nothing else between is a wait.
    if (offset != kUartLineStatus) pace_other_access(u.line_status_pacer);
    if (offset != kUartModemStatus) pace_other_access(u.modem_status_pacer);
    const bool latch = (u.line_control & kLcrDivisorLatch) != 0;
    switch (offset) {
        case kUartData:
            if (latch) return static_cast<uint8_t>(u.divisor & 0xFF);
            if (!u.data_ready) take_arrived(u);
            // Cleared even if nothing had arrived; such a read returns the previous byte again.
            u.data_ready = false;
            return u.receive_buffer;
        case kUartInterruptEnable:
            return latch ? static_cast<uint8_t>(u.divisor >> 8) : u.interrupt_enable;
        case kUartInterruptId:
            return 0x01;  // no interrupt pending
        case kUartLineControl:
            return u.line_control;
        case kUartModemControl:
            return u.modem_control;
        case kUartLineStatus: {
            // Polling fetches at most one byte and holds it until the data register is read, so
            // repeated polls lose nothing.
            if (!u.data_ready) take_arrived(u);
            uint8_t v = 0;
            if (u.data_ready) v |= kLsrDataReady;
            const bool empty =
                u.line.ops->transmit_ready == nullptr || u.line.ops->transmit_ready(u.line.self);
            if (empty) v |= kLsrHoldingEmpty | kLsrTransmitterEmpty;
            pace_read(u.line_status_pacer, v, u.line);
            return v;
        }
        case kUartModemStatus: {
            const uint32_t in = u.line.ops->inputs(u.line.self);
            uint8_t v = 0;
            if (in & kLineCts) v |= kMsrCts;
            if (in & kLineDsr) v |= kMsrDsr;
            if (in & kLineRi) v |= kMsrRi;
            if (in & kLineDcd) v |= kMsrDcd;
            pace_read(u.modem_status_pacer, v, u.line);
            return v;
        }
        case kUartScratch:
            return u.scratch;
        default:
            return 0xFF;
    }
}

void uart_write(Uart& u, uint16_t offset, uint8_t value) {
    pace_other_access(u.line_status_pacer);
    pace_other_access(u.modem_status_pacer);
    const bool latch = (u.line_control & kLcrDivisorLatch) != 0;
    switch (offset) {
        case kUartData:
            if (latch) {
                // Replaces one half only: 0x000C with 0x01 written becomes 0x0001. The backend
                // hears of it when the latch closes.
                u.divisor = static_cast<uint16_t>((u.divisor & 0xFF00) | value);
            } else if (u.line.ops->transmit != nullptr) {
                u.line.ops->transmit(u.line.self, value);
            }
            break;
        case kUartInterruptEnable:
            if (latch) {
                u.divisor = static_cast<uint16_t>((u.divisor & 0x00FF) | (value << 8));
            } else {
                u.interrupt_enable = value & 0x0F;
            }
            break;
        case kUartLineControl: {
            // latch was taken before this write, so 0x83 followed by 0x03 counts as closing, while
            // 0x03 written twice does not.
            const bool closing = latch && (value & kLcrDivisorLatch) == 0;
            u.line_control = value;
            // The new bit time takes effect when the latch closes.
            if (closing && u.line.ops->set_divisor != nullptr) {
                u.line.ops->set_divisor(u.line.self, u.divisor);
            }
            break;
        }
        case kUartModemControl:
            // The top three bits read back as 0: 0xFF is stored as 0x1F.
            u.modem_control = value & 0x1F;
            drive_lines(u);
            break;
        case kUartScratch:
            u.scratch = value;
            break;
        default:
            break;
    }
}

// The device keeps a pointer to uart, which must stay at its address while the device is in use.
IoDevice uart_device(Uart& uart) {
    return IoDevice{bus_in, bus_out, &uart};
}

}  // namespace td
