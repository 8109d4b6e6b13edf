// The UART's fast paths: the accesses the serial driver makes for every
// byte it sends (THR and IER written, IIR read taking THRE, a read that
// takes nothing) and the machine entry that hands THR's byte to the line,
// each a few loads and stores over values the chip keeps beside its
// registers. Everything else goes to the register model (uart.cpp), and
// uart_cache_agrees holds what is kept here to it.
#include <cstddef>

#include "host/host.h"
#include "machine/activity.h"
#include "machine/hot.h"
#include "machine/pic.h"
#include "machine/uart.h"
#include "machine/uart_chip.h"

// Bit n set: COM n+1 has work at the next machine entry (a byte in THR, or
// a line to look at). Most entries find it 0 and cost nothing here. The
// table starts with every line untouched, so nothing is due.
uint8_t uartDue;

// The causes LSR and MSR raise, as their IER enable bits.
static uint8_t uart_line_causes(uint8_t lsr, uint8_t msr) {
  return uint8_t((lsr & UART_LSR_DR ? UART_IER_RDI : 0) |
                 (lsr & UART_LSR_ERRORS ? UART_IER_RLSI : 0) |
                 (msr & UART_MSR_DELTAS ? UART_IER_MSI : 0));
}

// The highest-priority pending cause, as IIR bits 0-3 report it, of the
// causes raised and enabled (as IER bits): line status, then received
// data, then THRE, then modem status; none when nothing is. Beside it, by
// the same index, what a read of IIR takes: THRE when it is the cause.
struct UartCauses {
  uint8_t cause[16];
  uint8_t iirRead[16];
};
static constexpr UartCauses uartCauses = [] {
  UartCauses t{};
  for (unsigned raised = 0; raised < 16; raised++) {
    t.cause[raised] = (raised & UART_IER_RLSI)  ? UART_IIR_RLSI
                      : (raised & UART_IER_RDI)  ? UART_IIR_RDI
                      : (raised & UART_IER_THRI) ? UART_IIR_THRI
                      : (raised & UART_IER_MSI)  ? UART_IIR_MSI
                                                 : UART_IIR_NO_INT;
    t.iirRead[raised] = t.cause[raised] == UART_IIR_THRI ? READ_TAKES_THRE : 0;
  }
  return t;
}();

// IER keeps bits 0-3 alone, so the causes raised and enabled index the
// table as they stand.
static uint8_t uart_cause_of(unsigned enabledRaised) {
  if (enabledRaised > 0x0F) __builtin_unreachable();
  return uartCauses.cause[enabledRaised];
}

// What a change to a chip moved, as uart_update is told it: each kept
// value is derived again when something it stands on moved. Every change
// names all it touched; the rare ones name everything (uart_update_all).
enum : unsigned {
  MOVED_IER = 1u << 0,
  MOVED_THRI = 1u << 1,      // a THRE interrupt became pending or was taken
  MOVED_LSR_RX = 1u << 2,    // LSR's data ready, break and error bits
  MOVED_LSR_THRE = 1u << 3,  // LSR's THRE and TEMT
  MOVED_MSR = 1u << 4,       // MSR's bits and deltas
  MOVED_FIFO = 1u << 5,
  MOVED_LCR = 1u << 6,
  MOVED_MCR = 1u << 7,
  MOVED_WIRE = 1u << 8,
  MOVED_LINE_DUE = 1u << 9,
  MOVED_ALL = (1u << 10) - 1,
  // What the cause stands on.
  MOVED_LINE_CAUSES = MOVED_LSR_RX | MOVED_MSR,
  MOVED_CAUSE = MOVED_IER | MOVED_THRI | MOVED_LINE_CAUSES | MOVED_FIFO,
};

// The one place that derives what the chip keeps from its registers, run
// after every change to them, as a device model derives its interrupt
// line after every register access:
// - the causes LSR and MSR raise; IIR: the cause and the FIFO bits;
// - the slow-read flags: the line not open yet (every access goes the slow
//   way, which opens it), the divisor latch behind offsets 0 and 1, a byte
//   or a break in RBR, THRE to take from IIR, errors in LSR, deltas in MSR;
// - the slow writes: all until the line is open, the divisor latch behind
//   offsets 0 and 1, THR in loopback, and every register but THR and IER;
// - the level the chip drives on its IRQ line: a cause raised and enabled,
//   through OUT2;
// - whether uart_service_all has work for the chip: a byte waiting in THR,
//   or a line that may have moved (uart_due).
// moved is a constant at every call (see MOVED_...), so where it names few
// registers (the THRE paths, five updates for every byte sent) only what
// stands on them is derived again. All but the last are the chip's own
// bytes (uart_derive), which the tests derive afresh on a copy.
[[gnu::always_inline]] static inline void uart_derive(Uart &u, unsigned moved) {
  // Every input is read before a kept byte is stored: the compiler would
  // read them again after a byte store, which may alias any of them.
  const uint8_t closed = u.closed;
  const uint8_t dlab = u.lcr >> 7;
  const uint8_t lsr = u.lsr, msr = u.msr, mcr = u.mcr;
  const uint8_t lineCauses = (moved & MOVED_LINE_CAUSES) ? uart_line_causes(lsr, msr) : u.lineCauses;
  const uint8_t enabledRaised = uint8_t((lineCauses | u.thrIPending) & u.ier);
  const uint8_t cause = uart_cause_of(enabledRaised);
  const uint8_t iir = uint8_t(cause | u.fifoBits);
  // A chip whose line is not open has no THRE pending, so its slow reads
  // are never taken for THRE's.
  const uint8_t iirRead = uint8_t(closed | uartCauses.iirRead[enabledRaised]);
  const uint8_t rbrRead = uint8_t(closed | dlab | ((lsr & (UART_LSR_DR | UART_LSR_BI)) != 0));
  const uint8_t lsrRead = uint8_t(closed | ((lsr & UART_LSR_ERRORS) != 0));
  const uint8_t msrRead = uint8_t(closed | ((msr & UART_MSR_DELTAS) != 0));
  const uint8_t slowWrites = closed ? 0xFF
                                    : uint8_t(0xFC | (dlab ? 0x03 : 0) |
                                              ((mcr & UART_MCR_LOOP) ? 1u << UART_RBR : 0));
  const bool level = bool(mcr & UART_MCR_OUT2) & (enabledRaised != 0);

  if (moved & MOVED_LINE_CAUSES) u.lineCauses = lineCauses;
  if (moved & MOVED_CAUSE) u.iir = iir;
  if (moved & (MOVED_CAUSE | MOVED_WIRE)) u.slowRead[UART_IIR] = iirRead;
  if (moved & (MOVED_LSR_RX | MOVED_LCR | MOVED_WIRE)) u.slowRead[UART_RBR] = rbrRead;
  if (moved & (MOVED_LCR | MOVED_WIRE)) u.slowRead[UART_IER] = closed | dlab;
  if (moved & (MOVED_LSR_RX | MOVED_WIRE)) u.slowRead[UART_LSR] = lsrRead;
  if (moved & (MOVED_MSR | MOVED_WIRE)) u.slowRead[UART_MSR] = msrRead;
  if (moved & MOVED_WIRE)
    u.slowRead[UART_LCR] = u.slowRead[UART_MCR] = u.slowRead[UART_SCR] = closed;
  if (moved & (MOVED_LCR | MOVED_MCR | MOVED_WIRE)) u.slowWrites = slowWrites;
  if (moved & (MOVED_CAUSE | MOVED_MCR)) u.irqLevel = level;
}

// Whether uart_service_all has work for the chip: its line open, and a
// byte waiting in THR or a line that may have moved (in loopback the chip
// talks to itself).
static bool uart_due(const Uart &u) {
  return (u.closed == 0) &
         (((u.lsr & UART_LSR_THRE) == 0) | (u.lineDue & ((u.mcr & UART_MCR_LOOP) == 0)));
}

// uart_derive, then what the chip drives outside itself: its IRQ line (a
// UART drives its IRQ only through OUT2, which is why two ports can share
// one IRQ line: the PIC sees the OR of both, the partner's level being its
// own last derived one; COM1/COM3 and COM2/COM4 share) and its bit in the
// due mask.
[[gnu::always_inline]] static inline void uart_update(unsigned com, unsigned moved) {
  if (com >= UART_PORTS) __builtin_unreachable();
  Uart &u = uarts[com];
  const bool was = u.irqLevel;
  uart_derive(u, moved);
  if ((moved & (MOVED_CAUSE | MOVED_MCR)) && u.irqLevel != was)
    pic_set_irq(u.irq, u.irqLevel || uarts[com ^ 2].irqLevel);
  if (moved & (MOVED_LSR_THRE | MOVED_LINE_DUE | MOVED_MCR | MOVED_WIRE))
    uartDue = uint8_t((uartDue & ~(1u << com)) | unsigned(uart_due(u)) << com);
}

// After a change that is rare (install, removal, the line moving, a byte
// received): everything is derived again, out of line.
[[gnu::noinline]] void uart_update_all(unsigned com) { uart_update(com, MOVED_ALL); }

// Reading IIR with THRE the cause takes it.
MACHINE_INLINE uint8_t uart_take_thre(unsigned com) {
  Uart &u = uarts[com];
  uint8_t iir = u.iir;
  u.thrIPending = 0;
  uart_update(com, MOVED_THRI);
  return iir;
}

// A read that takes something, by its slot: an open chip's IIR taking
// THRE, once for every byte sent, at once; the rest are rare. (The flag is
// looked at again here: the inlined test in every read stays one compare.)
[[gnu::noinline]] static uint8_t uart_read_taking(unsigned slot) {
  const uint8_t *chips = reinterpret_cast<const uint8_t *>(uarts);
  unsigned com = slot / UART_SLOT_SIZE;
  if (chips[slot + UART_SLOW_READ] == READ_TAKES_THRE) return uart_take_thre(com);
  return uart_read_slow(int(com), int(slot & 7));
}

MACHINE_INLINE uint8_t uart_read_slot(uint8_t slot) {
  const uint8_t *chips = reinterpret_cast<const uint8_t *>(uarts);
  if (!chips[slot + UART_SLOW_READ]) return chips[slot];
  return uart_read_taking(slot);
}

uint8_t uart_read(int com, int offset) { return uart_read_slot(uart_slot(com, offset)); }

// A byte the line took may have moved it (it flushed: the caller may be
// gone): the line is looked at at once, as for any chip with a line due.
[[gnu::noinline]] static void uart_line_moved_after_put(unsigned com) {
  uarts[com].lineDue = true;
  uart_service(int(com));
}

// Writing THR takes THRE; the byte leaves at once when the line takes it
// the short way, otherwise at the next machine entry. (In loopback,
// uart_write_thr_looped.)
MACHINE_INLINE void uart_write_thr(Uart &u, unsigned com, uint8_t value) {
  u.thr = value;
  u.thrIPending = 0;
  machine_note_activity();
  // An idle transmitter moves the byte on at once, as the 8250 hands THR
  // to its shift register: THRE is back before the next access, so a
  // handler that sends finds the next THRE in its own IIR loop instead of
  // in one more interrupt after the main flow's next access. Only the
  // usual case goes this way (the one chip with work, so THRE was there,
  // its line not due): LSR is left as it was, and THRE's interrupt is
  // pending again. A byte the line refuses waits in THR for the next
  // entry, and a line that may have moved is looked at there.
  if (uartDue == 0 && !u.lineDue) {
    HostPut put = host_line_put(int(com), value);
    if (put != HostPut::Full) {
      u.thrIPending = UART_IER_THRI;
      uart_update(com, MOVED_THRI);
      if (put == HostPut::Moved) uart_line_moved_after_put(com);
      return;
    }
  }
  u.lsr &= uint8_t(~(UART_LSR_THRE | UART_LSR_TEMT));
  uart_update(com, MOVED_LSR_THRE | MOVED_THRI);  // the byte waits in THR for the next entry
}

// An IER write: THRE's interrupt becomes pending when it is enabled with
// the holding register empty (the driver relies on this to start
// sending), and stops counting when it is disabled. The driver turns
// THRE's interrupt on and off this way once each for every byte it sends.
MACHINE_INLINE void uart_write_ier(unsigned com, uint8_t value) {
  Uart &u = uarts[com];
  uint8_t changed = (u.ier ^ value) & 0x0F;
  if (!changed) return;
  u.ier = value & 0x0F;
  if (changed & UART_IER_THRI)
    u.thrIPending = (u.ier & UART_IER_THRI) && (u.lsr & UART_LSR_THRE) ? UART_IER_THRI : 0;
  uart_update(com, MOVED_IER | MOVED_THRI);
}

// A write by the register's slot, as the port table gives it (see
// uart_read_slot): the driver's writes for each byte (THR, IER) work on
// the chip found from the slot, past the register switch. (The slot comes
// as unsigned: a byte parameter measured more instructions once inlined
// into the driver.)
MACHINE_INLINE void uart_write_slot(unsigned slot, uint8_t value) {
  unsigned com = slot / UART_SLOT_SIZE;
  unsigned offset = slot & 7;
  Uart &u = uarts[com];
  if (u.slowWrites & (1u << offset)) return uart_write_slow(int(com), int(offset), value);
  if (offset == UART_RBR) return uart_write_thr(u, com, value);
  uart_write_ier(com, value);
}

void uart_write(int com, int offset, uint8_t value) { uart_write_slot(uart_slot(com, offset), value); }

bool uart_service_due() { return uartDue != 0; }

// The chip's one byte in THR has left for the line: THRE, and the chip is
// done.
[[gnu::always_inline]] static inline void uart_sent_alone(int com) {
  uart_sent(uarts[com]);
  uart_update(unsigned(com), MOVED_LSR_THRE | MOVED_THRI);
}

// The byte in THR of the one chip due, when the line did not simply take
// it: a line with no room leaves the chip as uart_service would (THR full,
// the chip due); a line that took it but may have moved (it flushed: the
// caller may be gone) is looked at at once, as for any chip with a line
// due.
[[gnu::noinline]] static void uart_put_alone_rest(int com, HostPut put) {
  if (put == HostPut::Full) return;
  uart_sent_alone(com);
  uarts[com].lineDue = true;
  uart_service(com);
}

// Every chip that is due, through the general path.
[[gnu::noinline]] static void uart_service_each(uint8_t due) {
  for (; due != 0; due &= uint8_t(due - 1)) uart_service(__builtin_ctz(due));
}

// Runs at a machine entry that found work. A chip with neither a byte to
// send nor a line to look at is not looked at at all. Nearly always one
// chip is due, for one byte in THR and nothing else, and the line takes it
// the short way: once it has, THRE is given and the chip is done. The host
// looks at nothing in the chip, so THRE given after the put is what it
// would be given before it. That path calls nothing; every other goes out
// of line.
[[gnu::noinline]] void uart_service_all() {
  // Only the chips' own bits are ever set; the mask says so to the compiler,
  // which otherwise sees an index up to 7 into four chips.
  uint8_t due = uartDue & ((1u << UART_PORTS) - 1);
  if (due == 0) return;
  int com = __builtin_ctz(due);
  Uart &u = uarts[com];
  if ((due & (due - 1)) != 0 || u.lineDue || (u.lsr & UART_LSR_THRE) ||
      (u.mcr & UART_MCR_LOOP))
    return uart_service_each(due);
  HostPut put = host_line_put(com, u.thr);
  if (put != HostPut::Taken) return uart_put_alone_rest(com, put);
  uart_sent_alone(com);
}

void uart_lines_moved() {
  for (int com = 0; com < UART_PORTS; com++) {
    uarts[com].lineDue = true;
    uart_update(unsigned(com), MOVED_LINE_DUE);
  }
}

// Two checks: the kept values against this file's own derivation done
// afresh on a copy (a change that named too little of what it moved), and
// against the register model, which derives the interrupt state and what
// each access does from the registers alone (a fast path that does what the
// chip would not).
bool uart_cache_agrees(int com) {
  const Uart &u = uarts[com];
  Uart fresh = u;
  uart_derive(fresh, MOVED_ALL);
  for (int offset = 0; offset < 8; offset++)
    if (u.slowRead[offset] != fresh.slowRead[offset]) return false;
  if (!(u.irq == uart_irq[com] && u.lineCauses == fresh.lineCauses && u.iir == fresh.iir &&
        u.slowWrites == fresh.slowWrites && u.irqLevel == fresh.irqLevel &&
        bool(uartDue & (1u << com)) == uart_due(u)))
    return false;

  const UartInterrupt reference = uart_interrupt(u);
  if (u.iir != reference.iir || u.irqLevel != reference.level) return false;
  const bool takesThre = !u.closed && (reference.iir & 0x0F) == UART_IIR_THRI;
  if ((u.slowRead[UART_IIR] == READ_TAKES_THRE) != takesThre) return false;
  for (int offset = 0; offset < 8; offset++) {
    if ((u.slowRead[offset] != 0) != uart_read_takes(u, offset)) return false;
    if (!(u.slowWrites & (1u << offset)) != uart_write_plain(u, offset)) return false;
  }
  // The PIC sees the OR of the two chips that share the line.
  const bool line = reference.level || uart_interrupt(uarts[com ^ 2]).level;
  return bool(pic_read(PIC_CMD) & (1u << u.irq)) == line;
}
