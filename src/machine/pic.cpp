// The 8259A master interrupt controller, reduced to what a PC's COM ports
// use: the mask (IMR), the in-service register (ISR), the raised lines
// (IRR, level-sensitive here) and the non-specific EOI. Fixed priority:
// IRQ 0 highest.
#include "machine/pic.h"

#include "machine/hot.h"

static uint8_t picIMR = PIC_POWER_ON_MASK;  // interrupt mask register
static uint8_t picISR;  // in-service register
static uint8_t picIRR;  // interrupt request register: lines raised now

uint8_t pic_read(uint16_t port) {
  if (port == PIC_DATA) return picIMR;
  return picIRR;  // OCW3 default read of the command port is the IRR
}

void pic_write(uint16_t port, uint8_t value) {
  if (port == PIC_DATA) {
    picIMR = value;
    return;
  }
  // Non-specific EOI: the highest in service (the lowest bit) ends.
  if (value == PIC_EOI) picISR &= uint8_t(picISR - 1);
}

// A UART's line moving, some four times for every byte sent: inlined into
// the chip's update (see machine/hot.h).
MACHINE_INLINE void pic_set_irq(int irq, bool level) {
  if (level)
    picIRR |= uint8_t(1u << irq);
  else
    picIRR &= uint8_t(~(1u << irq));
}

uint8_t pic_ready() { return picIRR & uint8_t(~picIMR); }

// The lowest set bit is the highest priority, for both registers: a line
// waits while any line at its priority or above is in service, i.e. any
// in-service bit at or below its own.
bool pic_take_line(uint8_t bit) {
  if (picISR & uint8_t(bit ^ uint8_t(bit - 1))) return false;
  picISR |= bit;
  return true;
}

int pic_take_irq() {
  uint8_t ready = pic_ready();
  if (ready == 0) return -1;
  uint8_t best = pic_best(ready);
  if (!pic_take_line(best)) return -1;
  return __builtin_ctz(best);
}

uint8_t pic_in_service() { return picISR; }

void pic_reset() {
  picIMR = PIC_POWER_ON_MASK;
  picISR = 0;
  picIRR = 0;
}
