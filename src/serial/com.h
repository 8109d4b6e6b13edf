// The interrupt-driven driver for the 8250-family UART on COM1..COM4.
#pragma once

#include <cstdint>

// Port table, indexed by port number 1..4 (entry 0 unused).
struct ComPortTable {
  uint16_t base[5];
  uint8_t vector[5];
  uint8_t irq[5];
};
extern const ComPortTable comPortTable;

int com_install(int16_t port);
int com_remove();
void com_isr();
int com_getc();
int com_rx_empty();
void com_rx_reset();
void com_tx_reset();
int com_tx_room();
int com_putc(uint8_t ch);
int com_puts(const char *text);
int com_carrier();
int com_drop_dtr();
int com_peek();
int com_tx_empty();
int com_dsr();
int com_cts();
int com_raise_dtr();
uint16_t com_set_baud(uint16_t rate);
int com_set_line(int code, int stopBits);

// Driver state (module level; tests read it).
extern uint16_t comInstalled;
