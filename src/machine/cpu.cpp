// The processor: interrupt flag, vector table, IRQ delivery and halt.
#include "machine/cpu.h"

#include "host/host.h"
#include "machine/activity.h"
#include "machine/dos.h"
#include "machine/exit_codes.h"
#include "machine/hot.h"
#include "machine/keyboard.h"
#include "machine/pic.h"
#include "machine/uart.h"
#include "machine/video.h"

static bool interruptFlag = true;    // IF: DOS programs start with it set
static cpu_handler vectorTable[256];  // only the door's hooks are ever set
// The IRQ vectors' handlers again, by IRQ, for delivery. One nobody set
// holds no_handler, which does what delivering to it does (nothing), so
// delivery calls without a test.
static void no_handler() {}
static cpu_handler irqHandler[8] = {no_handler, no_handler, no_handler, no_handler,
                                    no_handler, no_handler, no_handler, no_handler};
static bool inEntry;                 // a handler's own port I/O is no new entry

// Hands a raised IRQ to its handler as the hardware would: IF cleared for
// the handler, set again by its IRET. A handler that fails to acknowledge
// keeps its IRQ in service and so blocks itself, as on a real PC. Reached
// only with IF set and ready (the raised, unmasked lines) nonzero, as
// cpu_entry found them; IF is set again after each handler, so the loop
// asks only the PIC.
[[gnu::noinline]] static void deliver_interrupts(uint8_t ready) {
  inEntry = true;  // the handler's own port accesses are no new entry
  do {
    uint8_t irqBit = pic_best(ready);
    if (!pic_take_line(irqBit)) break;
    cpu_handler handler = irqHandler[unsigned(__builtin_ctz(irqBit))];
    interruptFlag = false;
    handler();
    interruptFlag = true;
    ready = pic_ready();
  } while (ready != 0);
  inEntry = false;
}

// A terminating signal is a hang-up from the board: a line in use loses its
// carrier and the door ends the call where it stands; with no line in use
// there is no carrier to lose, so the program ends here. A door that does
// not watch its carrier (a session with a speed of 0 on a real port) is
// ended here too once it has had its moment.
[[gnu::noinline]] static void take_signals() {
  if (host_signal_taken() == 0) {
    if (!host_hang_up_overdue()) return;
  } else if (uart_any_line_open()) {
    uart_lines_moved();
    return;
  }
  dos_exit(EXIT_HANG_UP);
}

// Most entries find nothing moved: no signal, no chip with work, no raised
// and unmasked IRQ. Those cost a few loads and store nothing: the entry is
// marked in progress only around each piece of work, which is out of line
// (no port access happens between the pieces).
MACHINE_INLINE void cpu_entry() {
  if (inEntry) return;
  if (host_signal_seen()) {
    inEntry = true;
    take_signals();
    inEntry = false;
  }
  if (uart_service_due()) {
    inEntry = true;
    uart_service_all();
    inEntry = false;
  }
  if (interruptFlag) {
    uint8_t ready = pic_ready();
    if (ready != 0) deliver_interrupts(ready);
  }
}

MACHINE_INLINE void cpu_disable() { interruptFlag = false; }

// An STI that ends a CLI section counts as device activity: a program that
// shuts its handlers out is working on what it shares with them (taking a
// byte from a receive ring, queueing one to send), not waiting. A backlog
// taken from the ring is progress even when nothing reached the UART
// meanwhile, and the key wait must not sleep a second per byte of it.
MACHINE_INLINE void cpu_enable() {
  if (!interruptFlag) machine_note_activity();
  interruptFlag = true;
  cpu_entry();
}

bool cpu_interrupts_enabled() { return interruptFlag; }

cpu_handler cpu_get_vector(uint8_t vector) { return vectorTable[vector]; }

void cpu_set_vector(uint8_t vector, cpu_handler handler) {
  vectorTable[vector] = handler;
  unsigned irq = unsigned(vector - PIC_VECTOR_BASE);
  if (irq < 8) irqHandler[irq] = handler ? handler : no_handler;
}

void cpu_idle() {
  cpu_entry();
  video_show();
  host_wait(dos_time() + 1);
  uart_lines_moved();
  cpu_entry();
}

void machine_reset() {
  interruptFlag = true;
  for (cpu_handler &h : vectorTable) h = nullptr;
  for (cpu_handler &h : irqHandler) h = no_handler;
  inEntry = false;
  pic_reset();
  uart_reset_all();
  video_reset();
  keyboard_reset();
  dos_reset();
}
