// The 8259A programmable interrupt controller (master only), as the door
// uses it: the mask register at 0x21, the non-specific EOI at 0x20.
//
// Devices drive their IRQ lines as levels; the CPU asks for the best IRQ
// that is raised, unmasked and not already in service (or outranked by one
// in service), marks it in service and runs its vector (0x08 + irq).
#pragma once

#include <cstdint>

enum : uint16_t {
  PIC_CMD = 0x20,   // command: 0x20 is the non-specific end of interrupt
  PIC_DATA = 0x21,  // interrupt mask register (bit n set masks IRQ n)
};
enum : uint8_t {
  PIC_EOI = 0x20,
  PIC_VECTOR_BASE = 0x08,  // IRQ 0..7 arrive on vectors 08h..0Fh
  PIC_POWER_ON_MASK = 0xB8,  // a DOS PC: timer, keyboard, cascade, COM, disk on
};

uint8_t pic_read(uint16_t port);
void pic_write(uint16_t port, uint8_t value);
void pic_set_irq(int irq, bool level);

// The IRQ to deliver now, or -1. Delivering marks it in service.
int pic_take_irq();
// The lines raised and unmasked (IRR & ~IMR) as a bit mask.
uint8_t pic_ready();
// The best of a nonzero pic_ready(), as its bit: IRQ 0 ranks highest.
inline uint8_t pic_best(uint8_t ready) { return ready & uint8_t(-ready); }
// pic_take_irq for the best line the caller has in hand: marks it in
// service, or false when it must wait for one in service.
bool pic_take_line(uint8_t bit);
void pic_reset();

// For tests: the in-service register and the raised lines.
uint8_t pic_in_service();
