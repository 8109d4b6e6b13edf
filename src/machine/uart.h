// The 8250/16450 UART model behind COM1..COM4, wired to a host line.
//
// Shaped like the datasheet: a struct of the registers, one read and one
// write function switching on the register offset with every read side
// effect written out, and one function (uart_update_irq) that derives the
// interrupt line from the registers, called after every change.
#pragma once

#include <cstdint>

enum { UART_PORTS = 4 };

// I/O base address of COM1..COM4 and the IRQ line each drives.
extern const uint16_t uart_base[UART_PORTS];
extern const uint8_t uart_irq[UART_PORTS];

// Register access by COM index (0..3) and offset (0..7).
uint8_t uart_read(int com, int offset);
void uart_write(int com, int offset, uint8_t value);

// The registers as they stand, read without side effects (tests and the
// exit report use it).
struct UartRegisters {
  uint8_t ier, iir, lcr, mcr, lsr, msr, scr;
  uint16_t divisor;
};
UartRegisters uart_registers(int com);

// A machine entry: move bytes between each UART and its host line.
void uart_service_all();

// Whether any UART is waiting on its line (output held, input expected):
// the idle loop then also wakes when the line can take output.
bool uart_line_in_use();

void uart_reset_all();
