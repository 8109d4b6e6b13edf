// Placeholder until the 8250 model lands: no UART answers at any COM
// address, so every register floats high.
#include "machine/uart.h"

const uint16_t uart_base[UART_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint8_t uart_irq[UART_PORTS] = {4, 3, 4, 3};

uint8_t uart_read(int, int) { return 0xFF; }
void uart_write(int, int, uint8_t) {}
void uart_service_all() {}
bool uart_line_in_use() { return false; }
void uart_reset_all() {}
UartRegisters uart_registers(int) { return UartRegisters{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF}; }
