// The processor as the door sees it: the interrupt flag, the vector table,
// hardware interrupt delivery and the halt instruction.
//
// Delivery is single-threaded and deterministic. Every machine service is a
// "machine entry" (cpu_entry): there the devices move bytes to and from their
// host lines and, when interrupts are enabled, a pending unmasked IRQ runs its
// handler on the caller's stack with interrupts disabled, as the hardware
// would. Disabling interrupts defers delivery until they are enabled again.
#pragma once

#include <cstdint>

using cpu_handler = void (*)();

// CLI and STI. Enabling delivers whatever became pending meanwhile.
void cpu_disable();
void cpu_enable();
bool cpu_interrupts_enabled();

// DOS get-vector and set-vector services.
cpu_handler cpu_get_vector(uint8_t vector);
void cpu_set_vector(uint8_t vector, cpu_handler handler);

// HLT: until a line or the keyboard has something, a line takes output, or
// the clock's next second. Waits with nothing to do go through here.
void cpu_idle();

// A machine entry: service the devices and deliver interrupts.
void cpu_entry();

// Power-on state of the whole machine (tests only; the door never calls it).
void machine_reset();
