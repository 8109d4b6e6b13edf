// Placeholder: replaced when this subsystem lands.
#include "serial/com.h"
const ComPortTable comPortTable = {{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8}, {0, 0x0C, 0x0B, 0x0C, 0x0B}, {0, 4, 3, 4, 3}};
uint16_t comInstalled;
int com_install(int16_t) { return 2; }
int com_remove() { return 1; }
void com_isr() {}
int com_getc() { return -1; }
int com_rx_empty() { return 0; }
void com_rx_reset() {}
void com_tx_reset() {}
int com_tx_room() { return 0; }
int com_putc(uint8_t) { return 1; }
int com_puts(const char *) { return 0; }
int com_carrier() { return 0; }
int com_drop_dtr() { return 1; }
int com_peek() { return -1; }
int com_tx_empty() { return 0; }
int com_dsr() { return 0; }
int com_cts() { return 0; }
int com_raise_dtr() { return 1; }
uint16_t com_set_baud(uint16_t) { return 0; }
int com_set_line(int, int) { return 1; }
