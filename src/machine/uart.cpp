// The 8250/16450 UART: the registers a PC's COM port presents, their read
// side effects, the interrupt line, and the host line behind the chip.
#include "machine/uart.h"

#include <cstddef>

#include "host/host.h"
#include "machine/activity.h"
#include "machine/hot.h"
#include "machine/pic.h"

// The first eight fields sit at their register's offset, and eight bytes
// on, whether a read of that register must take the slow path: a read that
// takes nothing is one test and one load at the chip's byte slot, which the
// port table gives directly (see uart_read_slot). A chip takes 32 bytes,
// so finding it from its index is a shift.
//
// A slow-read flag is 0 (the read takes nothing), READ_TAKES_THRE (IIR of
// an open chip with THRE the cause: the read the driver's handler starts
// with for every byte sent, taken at once from the slot), or 1 (anything
// else: the slow path sorts it out).
//
// lineCauses, iir, slowRead, slowWrites, irqLevel and the chip's bit in
// uartDue are kept values: uart_update derives them from the rest after
// every change.
enum : uint8_t { READ_TAKES_THRE = 2 };
struct alignas(32) Uart {
  uint8_t rbr;  // receiver buffer register
  uint8_t ier;
  uint8_t iir;  // what a read of IIR returns: the cause (bits 0-3) and the FIFO bits
  uint8_t lcr;
  uint8_t mcr;
  uint8_t lsr;
  uint8_t msr;
  uint8_t scr;
  uint8_t slowRead[8];  // [n]: a read of offset n takes something or is rerouted
  uint8_t slowWrites;  // bit n: a write to offset n takes the general path
  uint8_t thr;  // transmitter holding register
  uint16_t divisor;
  // UART_IER_THRI while a THRE interrupt is pending (not yet taken by an
  // IIR read), else 0: the cause's bit among lineCauses'.
  uint8_t thrIPending;
  uint8_t fifoBits;  // test only: UART_IIR_FIFO on a 16550 with its FIFOs left on
  // The causes LSR and MSR raise, as their IER bits: data ready, line
  // errors, modem status deltas.
  uint8_t lineCauses;
  bool irqLevel;     // what this chip drives onto its IRQ line through OUT2
  bool lineDue;      // the line may have moved: look at it at the next entry
  // The line behind the chip: closed (1) until the chip's first access
  // opens it; absent when it could not be opened, and the address floats.
  uint8_t closed;
  bool absent;
  uint8_t irq;       // uart_irq[com]: the chip drives its line knowing only itself
};
static_assert(offsetof(Uart, rbr) == UART_RBR && offsetof(Uart, ier) == UART_IER &&
              offsetof(Uart, iir) == UART_IIR && offsetof(Uart, lcr) == UART_LCR &&
              offsetof(Uart, mcr) == UART_MCR && offsetof(Uart, lsr) == UART_LSR &&
              offsetof(Uart, msr) == UART_MSR && offsetof(Uart, scr) == UART_SCR &&
              offsetof(Uart, slowRead) == UART_SLOW_READ && sizeof(Uart) == UART_SLOT_SIZE);

// The state the board hands the port over in, not the chip's master-reset
// values (MCR 0, LCR 0): DTR and RTS must be on or the modem would already
// have dropped the call, and OUT2 was on for the board's own driver. The
// divisor is whatever the board set; 12 is 9600 bps. The kept values are
// what uart_update derives from it.
static const Uart handover = {
    .rbr = 0,
    .ier = 0x00,
    .iir = UART_IIR_NO_INT,
    .lcr = 0x03,
    .mcr = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2,
    .lsr = UART_LSR_THRE | UART_LSR_TEMT,
    .msr = 0x00,
    .scr = 0x00,
    .slowRead = {1, 1, 1, 1, 1, 1, 1, 1},  // the first access opens the line
    .slowWrites = 0xFF,
    .thr = 0,
    .divisor = 12,
    .thrIPending = 0,
    .fifoBits = 0,
    .lineCauses = 0,
    .irqLevel = false,
    .lineDue = true,
    .closed = 1,
    .absent = false,
    .irq = 0,
};

// The handover state of one chip, which knows its IRQ line.
static constexpr Uart handover_of(int com) {
  Uart u = handover;
  u.irq = uart_irq[com];
  return u;
}

// The real machine never runs uart_reset_all: the table starts as handed over.
static Uart uarts[UART_PORTS] = {handover_of(0), handover_of(1), handover_of(2), handover_of(3)};

// Bit n set: COM n+1 has work at the next machine entry (a byte in THR, or
// a line to look at). Most entries find it 0 and cost nothing here. The
// table starts with every line untouched, so nothing is due.
static uint8_t uartDue;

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
[[gnu::noinline]] static void uart_update_all(unsigned com) { uart_update(com, MOVED_ALL); }

// Sets MSR's status bits, recording each change in its delta bit.
static void uart_set_modem_inputs(Uart &u, bool cts, bool dsr, bool ri,
                                  bool dcd) {
  uint8_t now = uint8_t((cts ? UART_MSR_CTS : 0) | (dsr ? UART_MSR_DSR : 0) |
                        (ri ? UART_MSR_RI : 0) | (dcd ? UART_MSR_DCD : 0));
  uint8_t changed = (u.msr ^ now) & 0xF0;
  if (!changed) return;
  uint8_t deltas = 0;
  if (changed & UART_MSR_CTS) deltas |= UART_MSR_DCTS;
  if (changed & UART_MSR_DSR) deltas |= UART_MSR_DDSR;
  if ((changed & UART_MSR_RI) && !ri) deltas |= UART_MSR_TERI;
  if (changed & UART_MSR_DCD) deltas |= UART_MSR_DDCD;
  u.msr = uint8_t(now | (u.msr & UART_MSR_DELTAS) | deltas);
}

// In loopback the modem outputs feed the modem inputs inside the chip.
static void uart_loop_modem_inputs(Uart &u) {
  uart_set_modem_inputs(u, u.mcr & UART_MCR_RTS, u.mcr & UART_MCR_DTR,
                        u.mcr & UART_MCR_OUT1, u.mcr & UART_MCR_OUT2);
}

static void uart_line_modem_inputs(int com) {
  HostModemLines lines = host_line_status(com);
  uart_set_modem_inputs(uarts[com], lines.cts, lines.dsr, lines.ri, lines.dcd);
}

// The line behind a UART is opened on the first register access; a line
// that cannot be opened leaves the address with no chip behind it.
static bool uart_open_line(int com) {
  if (unsigned(com) >= UART_PORTS) __builtin_unreachable();  // every caller passes a chip's index
  Uart &u = uarts[com];
  if (u.closed && !u.absent) {
    u.closed = !host_line_open(com);
    u.absent = u.closed;
    if (!u.closed) {
      uart_line_modem_inputs(com);
      u.msr &= uint8_t(~UART_MSR_DELTAS);  // the state found is no change
    }
    uart_update_all(unsigned(com));
  }
  return !u.closed;
}

// The byte in THR has left: THRE, and its interrupt pending.
static void uart_sent(Uart &u) {
  u.lsr |= UART_LSR_THRE | UART_LSR_TEMT;
  u.thrIPending = UART_IER_THRI;
}

// A byte written to THR leaves the chip: back into RBR in loopback, to the
// line otherwise once it takes output. True when it left.
static bool uart_transmit(int com) {
  Uart &u = uarts[com];
  if (u.lsr & UART_LSR_THRE) return false;
  if (u.mcr & UART_MCR_LOOP) {
    if (u.lsr & UART_LSR_DR) u.lsr |= UART_LSR_OE;
    u.rbr = u.thr;
    u.lsr |= UART_LSR_DR;
  } else {
    HostPut put = host_line_put(com, u.thr);
    if (put == HostPut::Full) return false;
    if (put == HostPut::Moved) u.lineDue = true;  // the caller may be gone
  }
  uart_sent(u);
  return true;
}

// The reads that take something a cause stands on, reached only through
// uart_read_slow: most of the driver's reads take nothing, return the
// register as it stands and cannot move the interrupt line. Each returns
// what the register held before the read took from it.
static uint8_t uart_take_rbr(int com) {
  Uart &u = uarts[com];
  if (u.lsr & UART_LSR_DR) {
    machine_note_activity();
    u.lineDue = true;  // room for the line's next byte
  }
  u.lsr &= uint8_t(~(UART_LSR_DR | UART_LSR_BI));  // reading takes the byte
  uart_update_all(unsigned(com));
  return u.rbr;
}

static uint8_t uart_take_bits(int com, uint8_t Uart::*reg, uint8_t bits) {
  uint8_t value = uarts[com].*reg;
  uarts[com].*reg &= uint8_t(~bits);
  uart_update_all(unsigned(com));
  return value;
}

// Reading IIR with THRE the cause takes it.
[[gnu::always_inline]] static inline uint8_t uart_take_thre(unsigned com) {
  Uart &u = uarts[com];
  uint8_t iir = u.iir;
  u.thrIPending = 0;
  uart_update(com, MOVED_THRI);
  return iir;
}

// A read that takes something, is rerouted by DLAB, or is the chip's
// first access (which opens its line).
[[gnu::noinline]] static uint8_t uart_read_slow(int com, int offset) {
  // Every caller passes a chip's index; said so for the compiler, which
  // otherwise warns of an index past the four chips.
  if (unsigned(com) >= UART_PORTS) __builtin_unreachable();
  Uart &u = uarts[com];
  if (u.closed && !uart_open_line(com)) return 0xFF;
  switch (offset) {
    case UART_RBR:
      if (u.lcr & UART_LCR_DLAB) return uint8_t(u.divisor & 0xFF);
      if (u.lsr & (UART_LSR_DR | UART_LSR_BI)) return uart_take_rbr(com);
      return u.rbr;  // stale: takes nothing
    case UART_IER:
      return (u.lcr & UART_LCR_DLAB) ? uint8_t(u.divisor >> 8) : u.ier;
    case UART_IIR:
      if ((u.iir & 0x0F) == UART_IIR_THRI) return uart_take_thre(unsigned(com));
      return u.iir;
    case UART_LCR:
      return u.lcr;
    case UART_MCR:
      return u.mcr;
    case UART_LSR:  // reading LSR clears line errors
      if (u.lsr & UART_LSR_ERRORS) return uart_take_bits(com, &Uart::lsr, UART_LSR_ERRORS);
      return u.lsr;
    case UART_MSR:  // reading MSR clears the deltas
      if (u.msr & UART_MSR_DELTAS) return uart_take_bits(com, &Uart::msr, UART_MSR_DELTAS);
      return u.msr;
    default:
      return u.scr;
  }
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

// MCR (loopback and the modem's control lines) is written at install and
// removal only.
static void uart_write_mcr(int com, uint8_t value) {
  Uart &u = uarts[com];
  uint8_t was = u.mcr;
  u.mcr = value & 0x1F;
  if (u.mcr & UART_MCR_LOOP) {
    // The outputs are held inactive while the chip talks to itself.
    if (!(was & UART_MCR_LOOP)) host_line_control(com, false, false);
    uart_loop_modem_inputs(u);
  } else {
    host_line_control(com, u.mcr & UART_MCR_DTR, u.mcr & UART_MCR_RTS);
    u.lineDue = true;  // dropping DTR hangs the line up
    if (was & UART_MCR_LOOP) uart_line_modem_inputs(com);
  }
  uart_update_all(unsigned(com));
}

[[gnu::noinline]] static void uart_service(int com);

// A byte the line took may have moved it (it flushed: the caller may be
// gone): the line is looked at at once, as for any chip with a line due.
[[gnu::noinline]] static void uart_line_moved_after_put(unsigned com) {
  uarts[com].lineDue = true;
  uart_service(int(com));
}

// Writing THR takes THRE; the byte leaves at once when the line takes it
// the short way, otherwise at the next machine entry. (In loopback,
// uart_write_thr_looped.)
[[gnu::always_inline]] static inline void uart_write_thr(Uart &u, unsigned com, uint8_t value) {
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

// Writing THR in loopback (a write the general path takes): the byte
// comes back into RBR at once.
static void uart_write_thr_looped(Uart &u, unsigned com, uint8_t value) {
  u.thr = value;
  u.thrIPending = 0;
  machine_note_activity();
  u.lsr &= uint8_t(~(UART_LSR_THRE | UART_LSR_TEMT));
  uart_transmit(int(com));
  uart_update_all(com);
}

// An IER write: THRE's interrupt becomes pending when it is enabled with
// the holding register empty (the driver relies on this to start
// sending), and stops counting when it is disabled. The driver turns
// THRE's interrupt on and off this way once each for every byte it sends.
[[gnu::always_inline]] static inline void uart_write_ier(unsigned com, uint8_t value) {
  Uart &u = uarts[com];
  uint8_t changed = (u.ier ^ value) & 0x0F;
  if (!changed) return;
  u.ier = value & 0x0F;
  if (changed & UART_IER_THRI)
    u.thrIPending = (u.ier & UART_IER_THRI) && (u.lsr & UART_LSR_THRE) ? UART_IER_THRI : 0;
  uart_update(com, MOVED_IER | MOVED_THRI);
}

// Every write but the two the driver makes for each byte it sends: the
// chip's first access (which opens its line), the divisor latch, THR in
// loopback, and the registers written at install and removal.
[[gnu::noinline]] static void uart_write_slow(int com, int offset, uint8_t value) {
  // Every caller passes a chip's index; said so for the compiler, which
  // otherwise warns of an index past the four chips.
  if (unsigned(com) >= UART_PORTS) __builtin_unreachable();
  Uart &u = uarts[com];
  if (u.closed && !uart_open_line(com)) return;
  switch (offset) {
    case UART_RBR:
      if (u.lcr & UART_LCR_DLAB)
        u.divisor = uint16_t((u.divisor & 0xFF00) | value);
      else if (u.mcr & UART_MCR_LOOP)
        uart_write_thr_looped(u, unsigned(com), value);
      else
        uart_write_thr(u, unsigned(com), value);
      return;
    case UART_IER:
      if (u.lcr & UART_LCR_DLAB)
        u.divisor = uint16_t((u.divisor & 0x00FF) | (value << 8));
      else
        uart_write_ier(unsigned(com), value);
      return;
    case UART_IIR:
      // FCR on a 16550. Writing 0 turns its FIFOs off; an 8250 has no such
      // register and ignores the write.
      if (!(value & 0x01)) u.fifoBits = 0;
      uart_update_all(unsigned(com));
      return;
    case UART_LCR:
      u.lcr = value;
      uart_update_all(unsigned(com));
      return;
    case UART_MCR:
      uart_write_mcr(com, value);
      return;
    case UART_LSR:
    case UART_MSR:
      return;  // read-only on an 8250
    default:
      u.scr = value;
      return;
  }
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

// The line behind the chip may have moved: a byte for an empty RBR, the
// modem inputs.
static void uart_look_at_line(int com) {
  Uart &u = uarts[com];
  u.lineDue = false;
  if (!(u.lsr & UART_LSR_DR)) {
    int c = host_line_getc(com);
    if (c >= 0) {
      u.rbr = uint8_t(c);
      u.lsr |= UART_LSR_DR;
    }
  }
  uart_line_modem_inputs(com);
}

// One chip's work at an entry, whatever it is: a byte waiting in THR goes
// out, and the line is looked at only when it may have moved (after idle,
// a signal, a write to it, or room in RBR).
[[gnu::noinline]] static void uart_service(int com) {
  // Every caller passes a chip's index; said so for the compiler, which
  // otherwise warns of an index past the four chips.
  if (unsigned(com) >= UART_PORTS) __builtin_unreachable();
  Uart &u = uarts[com];
  uart_transmit(com);
  if (u.lineDue && !(u.mcr & UART_MCR_LOOP)) uart_look_at_line(com);
  uart_update_all(unsigned(com));
}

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

bool uart_any_line_open() {
  for (const Uart &u : uarts)
    if (!u.closed) return true;
  return false;
}

UartRegisters uart_registers(int com) {
  const Uart &u = uarts[com];
  if (u.absent)
    return UartRegisters{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF};
  uint8_t iir = uint8_t(uart_cause_of((uart_line_causes(u.lsr, u.msr) | u.thrIPending) & u.ier) | u.fifoBits);
  return UartRegisters{u.ier, iir, u.lcr, u.mcr, u.lsr, u.msr, u.scr, u.divisor};
}

void uart_set_fifo_bits(int com, bool on) {
  uarts[com].fifoBits = on ? UART_IIR_FIFO : 0;
  uart_update_all(unsigned(com));
}

bool uart_cache_agrees(int com) {
  const Uart &u = uarts[com];
  Uart fresh = u;
  uart_derive(fresh, MOVED_ALL);
  for (int offset = 0; offset < 8; offset++)
    if (u.slowRead[offset] != fresh.slowRead[offset]) return false;
  return u.irq == uart_irq[com] && u.lineCauses == fresh.lineCauses && u.iir == fresh.iir &&
         u.slowWrites == fresh.slowWrites &&
         u.irqLevel == fresh.irqLevel && bool(uartDue & (1u << com)) == uart_due(u);
}

void uart_reset_all() {
  for (int com = 0; com < UART_PORTS; com++) uarts[com] = handover_of(com);
  uartDue = 0;
  for (int com = 0; com < UART_PORTS; com++) uart_update_all(unsigned(com));
}
