// PC I/O ports: the 8250 UARTs at the four COM base addresses and the 8259
// interrupt controller at 0x20/0x21. Every access is a machine entry.
#pragma once

#include <cstdint>

uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
// A 16-bit write: low byte to port, high byte to port + 1.
void outpw(uint16_t port, uint16_t value);
