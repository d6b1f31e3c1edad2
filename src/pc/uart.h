// The 8250 UART model: the registers the drivers use, over a line backend. Only polling is
// modelled (the interrupt enable register is stored, no interrupt is ever raised).
#pragma once

#include <cstdint>

#include "pc/idle_pacer.h"
#include "pc/io_bus.h"
#include "pc/line.h"

namespace td {

// Register offsets from the base address.
enum UartRegister : uint16_t {
    kUartData = 0,             // read RBR, write THR; divisor latch low byte while LCR bit 7 is set
    kUartInterruptEnable = 1,  // divisor latch high byte while LCR bit 7 is set
    kUartInterruptId = 2,
    kUartLineControl = 3,
    kUartModemControl = 4,
    kUartLineStatus = 5,
    kUartModemStatus = 6,
    kUartScratch = 7,
};

enum UartLcrBit : uint8_t { kLcrDivisorLatch = 0x80 };
enum UartMcrBit : uint8_t { kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08 };
enum UartLsrBit : uint8_t {
    kLsrDataReady = 0x01,
    kLsrHoldingEmpty = 0x20,
    kLsrTransmitterEmpty = 0x40,
};
// The modem status bits show the present levels of the lines as RS-232 asserts them: the
// connector's CTS/DSR are active-low at the chip's pins, so 1 here means the other side asserts.
enum UartMsrBit : uint8_t { kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80 };

struct Uart {
    Line line;
    uint8_t line_control;
    uint8_t modem_control;
    uint8_t interrupt_enable;
    uint8_t scratch;
    uint16_t divisor;
    uint8_t receive_buffer;
    bool data_ready;
    IdlePacer line_status_pacer;
    IdlePacer modem_status_pacer;
};

// A UART in its power-on state (divisor 12, 7N1 off, lines down) over `line`.
void uart_init(Uart& uart, Line line);
uint8_t uart_read(Uart& uart, uint16_t offset);
void uart_write(Uart& uart, uint16_t offset, uint8_t value);
// The bus device of a UART (8 ports).
IoDevice uart_device(Uart& uart);

}  // namespace td
