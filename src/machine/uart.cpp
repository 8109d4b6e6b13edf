// The 8250/16450 UART: the registers a PC's COM port presents, their read
// side effects, the interrupt line, and the host line behind the chip.
#include "machine/uart.h"

#include <cstddef>

#include "host/host.h"
#include "machine/activity.h"
#include "machine/hot.h"
#include "machine/pic.h"

enum class Wire : uint8_t { Untouched, Open, Absent };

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
  bool thrIPending;  // a THRE interrupt not yet taken by an IIR read
  bool fifoBits;     // test only: a 16550 with its FIFOs left on
  bool irqLevel;     // what this chip drives onto its IRQ line through OUT2
  // IIR and the IRQ level once THRE is no longer pending, derived with the
  // cause: taking THRE, the byte path's most frequent change, then only
  // copies them (see uart_drop_thre).
  uint8_t iirBelowThre;
  bool levelBelowThre;
  bool lineDue;      // the line may have moved: look at it at the next entry
  Wire wire;
  uint8_t irq;       // uart_irq[com]: the THRE paths move the line from the chip alone
};
static_assert(offsetof(Uart, rbr) == UART_RBR && offsetof(Uart, ier) == UART_IER &&
              offsetof(Uart, iir) == UART_IIR && offsetof(Uart, lcr) == UART_LCR &&
              offsetof(Uart, mcr) == UART_MCR && offsetof(Uart, lsr) == UART_LSR &&
              offsetof(Uart, msr) == UART_MSR && offsetof(Uart, scr) == UART_SCR &&
              offsetof(Uart, slowRead) == UART_SLOW_READ && sizeof(Uart) == UART_SLOT_SIZE);

// The state the board hands the port over in, not the chip's master-reset
// values (MCR 0, LCR 0): DTR and RTS must be on or the modem would already
// have dropped the call, and OUT2 was on for the board's own driver. The
// divisor is whatever the board set; 12 is 9600 bps.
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
    .thrIPending = false,
    .fifoBits = false,
    .irqLevel = false,
    .iirBelowThre = UART_IIR_NO_INT,
    .levelBelowThre = false,
    .lineDue = true,
    .wire = Wire::Untouched,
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

// The highest-priority pending cause, as IIR bits 0-3 report it: line
// status, then received data, then THRE, then modem status. Each cause
// counts when its IER bit is set; the table picks the highest of those.
// thre: whether a THRE interrupt counts as pending.
static uint8_t uart_cause_of(const Uart &u, bool thre) {
  static constexpr uint8_t highest[16] = {
      UART_IIR_NO_INT, UART_IIR_RDI,  UART_IIR_THRI, UART_IIR_RDI,
      UART_IIR_RLSI,   UART_IIR_RLSI, UART_IIR_RLSI, UART_IIR_RLSI,
      UART_IIR_MSI,    UART_IIR_RDI,  UART_IIR_THRI, UART_IIR_RDI,
      UART_IIR_RLSI,   UART_IIR_RLSI, UART_IIR_RLSI, UART_IIR_RLSI,
  };
  uint8_t raised = uint8_t(((u.lsr & UART_LSR_DR) ? UART_IER_RDI : 0) |
                           (thre ? UART_IER_THRI : 0) |
                           ((u.lsr & UART_LSR_ERRORS) ? UART_IER_RLSI : 0) |
                           ((u.msr & UART_MSR_DELTAS) ? UART_IER_MSI : 0));
  return highest[raised & u.ier & 0x0F];
}

static uint8_t uart_cause(const Uart &u) { return uart_cause_of(u, u.thrIPending); }

// Which reads must take the slow path: the line not open yet, the divisor
// latch behind offsets 0 and 1, a byte or a break in RBR, THRE to take
// from IIR, errors in LSR, deltas in MSR. Every other read returns the
// field at its offset as it stands. Recorded after every change to what
// it reads (LCR, LSR, MSR, the cause, the wire).
static uint8_t uart_slow_reads(const Uart &u, uint8_t cause) {
  if (u.wire != Wire::Open) return 0xFF;
  return uint8_t(((u.lcr & UART_LCR_DLAB) ? 0x03 : 0) |
                 ((u.lsr & (UART_LSR_DR | UART_LSR_BI)) ? 1u << UART_RBR : 0) |
                 (cause == UART_IIR_THRI ? 1u << UART_IIR : 0) |
                 ((u.lsr & UART_LSR_ERRORS) ? 1u << UART_LSR : 0) |
                 ((u.msr & UART_MSR_DELTAS) ? 1u << UART_MSR : 0));
}

// Which writes take the general path: all until the line is open, the
// divisor latch behind offsets 0 and 1, THR in loopback, and every
// register but THR and IER. Recorded after every change to what it reads
// (LCR, MCR, the wire).
static uint8_t uart_slow_writes(const Uart &u) {
  if (u.wire != Wire::Open) return 0xFF;
  return uint8_t(0xFC | ((u.lcr & UART_LCR_DLAB) ? 0x03 : 0) |
                 ((u.mcr & UART_MCR_LOOP) ? 1u << UART_RBR : 0));
}

// The slow-read flag of each offset (see Uart), from uart_slow_reads.
static void uart_slow_read_flags(const Uart &u, uint8_t cause, uint8_t flags[8]) {
  uint8_t slow = uart_slow_reads(u, cause);
  for (int offset = 0; offset < 8; offset++) flags[offset] = (slow >> offset) & 1;
  if (u.wire == Wire::Open && cause == UART_IIR_THRI) flags[UART_IIR] = READ_TAKES_THRE;
}

static uint8_t uart_fifo_bits(const Uart &u) { return u.fifoBits ? UART_IIR_FIFO : 0; }

static uint8_t uart_cause_now(const Uart &u) { return u.iir & 0x0F; }

// What IIR and the IRQ level fall back to when THRE stops counting: the
// cause with THRE not pending.
static uint8_t uart_iir_below_thre(const Uart &u) {
  return uint8_t(uart_cause_of(u, false) | uart_fifo_bits(u));
}

static bool uart_level_below_thre(const Uart &u) {
  return (u.mcr & UART_MCR_OUT2) && uart_cause_of(u, false) != UART_IIR_NO_INT;
}

// Records what the reads and the THRE paths take from the registers, the
// cause (IIR bits 0-3) being as last derived.
static void uart_update_reads(Uart &u) {
  u.iir = uint8_t(uart_cause_now(u) | uart_fifo_bits(u));
  u.iirBelowThre = uart_iir_below_thre(u);
  u.levelBelowThre = uart_level_below_thre(u);
  uart_slow_read_flags(u, uart_cause_now(u), u.slowRead);
  u.slowWrites = uart_slow_writes(u);
}

// The chip's level on its IRQ line follows the cause and OUT2. A UART
// drives its IRQ only through OUT2, which is why two ports can share one
// IRQ line: the PIC sees the OR of both, the partner's level being its
// own last derived one.
[[gnu::always_inline]] static inline void uart_drive_irq(int com) {
  Uart &u = uarts[com];
  bool level = (u.mcr & UART_MCR_OUT2) && uart_cause_now(u) != UART_IIR_NO_INT;
  if (level == u.irqLevel) return;
  u.irqLevel = level;
  int partner = com ^ 2;  // COM1/COM3 and COM2/COM4 share a line
  pic_set_irq(u.irq, level || uarts[partner].irqLevel);
}

// The one place that derives the cause and the interrupt line from the
// registers; called after every change to a register a cause stands on
// (IER, LSR, MSR's deltas, THRE pending, OUT2, the FIFO bits), so IIR can
// report the cause as last derived. The THRE paths taken for every byte
// sent (given by uart_transmit or an IER write, taken by an IIR read, an
// IER write or a THR write) change only what THRE moves instead; the
// tests hold them to this derivation.
static void uart_update_irq(int com) {
  Uart &u = uarts[com];
  u.iir = uart_cause(u);  // uart_update_reads adds the FIFO bits
  uart_update_reads(u);
  uart_drive_irq(com);
}

// Sets MSR's status bits, recording each change in its delta bit; true
// when anything changed.
static bool uart_set_modem_inputs(Uart &u, bool cts, bool dsr, bool ri,
                                  bool dcd) {
  uint8_t now = uint8_t((cts ? UART_MSR_CTS : 0) | (dsr ? UART_MSR_DSR : 0) |
                        (ri ? UART_MSR_RI : 0) | (dcd ? UART_MSR_DCD : 0));
  uint8_t changed = (u.msr ^ now) & 0xF0;
  if (!changed) return false;
  uint8_t deltas = 0;
  if (changed & UART_MSR_CTS) deltas |= UART_MSR_DCTS;
  if (changed & UART_MSR_DSR) deltas |= UART_MSR_DDSR;
  if ((changed & UART_MSR_RI) && !ri) deltas |= UART_MSR_TERI;
  if (changed & UART_MSR_DCD) deltas |= UART_MSR_DDCD;
  u.msr = uint8_t(now | (u.msr & UART_MSR_DELTAS) | deltas);
  return true;
}

// Whether uart_service_all has anything to do for the chip: a byte waiting
// in THR, or a line that may have moved. Recorded after every change to
// what it reads (THRE, lineDue, loopback, the wire).
static void uart_update_due(int com) {
  const Uart &u = uarts[com];
  bool due = u.wire == Wire::Open &&
             (!(u.lsr & UART_LSR_THRE) || (u.lineDue && !(u.mcr & UART_MCR_LOOP)));
  uint8_t bit = uint8_t(1u << com);
  uartDue = due ? uint8_t(uartDue | bit) : uint8_t(uartDue & ~bit);
}

// In loopback the modem outputs feed the modem inputs inside the chip.
static void uart_loop_modem_inputs(Uart &u) {
  uart_set_modem_inputs(u, u.mcr & UART_MCR_RTS, u.mcr & UART_MCR_DTR,
                        u.mcr & UART_MCR_OUT1, u.mcr & UART_MCR_OUT2);
}

static bool uart_line_modem_inputs(int com) {
  HostModemLines lines = host_line_status(com);
  return uart_set_modem_inputs(uarts[com], lines.cts, lines.dsr, lines.ri,
                               lines.dcd);
}

// The line behind a UART is opened on the first register access; a line
// that cannot be opened leaves the address with no chip behind it.
static bool uart_open_line(int com) {
  Uart &u = uarts[com];
  if (u.wire == Wire::Untouched) {
    u.wire = host_line_open(com) ? Wire::Open : Wire::Absent;
    if (u.wire == Wire::Open) {
      uart_line_modem_inputs(com);
      u.msr &= uint8_t(~UART_MSR_DELTAS);  // the state found is no change
    }
    uart_update_due(com);
    uart_update_reads(u);
  }
  return u.wire == Wire::Open;
}

// The byte in THR has left: THRE, and its interrupt pending.
static void uart_sent(Uart &u) {
  u.lsr |= UART_LSR_THRE | UART_LSR_TEMT;
  u.thrIPending = true;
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

// THRE became pending with its interrupt enabled: it outranks only modem
// status (IIR bits 1-3 clear: 0, modem status, or 1, none). The chip
// then drives its line if OUT2 lets it; the PIC sees it raised whatever
// the partner on the line drives.
[[gnu::always_inline]] static inline void uart_raise_thre_at(Uart &u) {
  if (!(u.ier & UART_IER_THRI) || (u.iir & 0x0E)) return;
  u.iir = uint8_t((u.iir & UART_IIR_FIFO) | UART_IIR_THRI);
  u.slowRead[UART_IIR] = READ_TAKES_THRE;  // only an open chip gives THRE
  if (u.irqLevel || !(u.mcr & UART_MCR_OUT2)) return;
  u.irqLevel = true;
  pic_set_irq(u.irq, true);
}

[[gnu::always_inline]] static inline void uart_raise_thre(int com) { uart_raise_thre_at(uarts[com]); }

// THRE, the cause, stopped counting: what stands below it was derived
// with it. Only the IIR read can become fast again, and the level can
// only fall (below THRE is modem status or nothing), leaving the line to
// the partner's level.
[[gnu::always_inline]] static inline void uart_fall_below_thre(Uart &u) {
  u.iir = u.iirBelowThre;
  u.slowRead[UART_IIR] = 0;
  if (u.irqLevel == u.levelBelowThre) return;
  u.irqLevel = false;
  pic_set_irq(u.irq, uarts[(&u - uarts) ^ 2].irqLevel);  // the partner on the line
}

// THRE stopped counting (taken, or its interrupt disabled): when it was
// the cause it falls to what stands below it; otherwise the cause stands.
[[gnu::always_inline]] static inline void uart_drop_thre(Uart &u) {
  if (uart_cause_now(u) == UART_IIR_THRI) uart_fall_below_thre(u);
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
    uart_update_due(com);
  }
  u.lsr &= uint8_t(~(UART_LSR_DR | UART_LSR_BI));  // reading takes the byte
  uart_update_irq(com);
  return u.rbr;
}

static uint8_t uart_take_bits(int com, uint8_t Uart::*reg, uint8_t bits) {
  uint8_t value = uarts[com].*reg;
  uarts[com].*reg &= uint8_t(~bits);
  uart_update_irq(com);
  return value;
}

// Reading IIR with THRE the cause takes it.
static uint8_t uart_take_thre(Uart &u) {
  uint8_t iir = u.iir;
  u.thrIPending = false;
  uart_fall_below_thre(u);
  return iir;
}

// A read that takes something, is rerouted by DLAB, or is the chip's
// first access (which opens its line).
[[gnu::noinline]] static uint8_t uart_read_slow(int com, int offset) {
  Uart &u = uarts[com];
  if (u.wire != Wire::Open && !uart_open_line(com)) return 0xFF;
  switch (offset) {
    case UART_RBR:
      if (u.lcr & UART_LCR_DLAB) return uint8_t(u.divisor & 0xFF);
      if (u.lsr & (UART_LSR_DR | UART_LSR_BI)) return uart_take_rbr(com);
      return u.rbr;  // stale: takes nothing
    case UART_IER:
      return (u.lcr & UART_LCR_DLAB) ? uint8_t(u.divisor >> 8) : u.ier;
    case UART_IIR:
      if (uart_cause_now(u) == UART_IIR_THRI) return uart_take_thre(u);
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
  if (chips[slot + UART_SLOW_READ] == READ_TAKES_THRE) return uart_take_thre(uarts[com]);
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
  uart_update_due(com);
  uart_update_irq(com);
}

[[gnu::noinline]] static void uart_service(int com);

// A byte the line took may have moved it (it flushed: the caller may be
// gone): the line is looked at at once, as for any chip with a line due.
[[gnu::noinline]] static void uart_line_moved_after_put(unsigned com) {
  uarts[com].lineDue = true;
  uart_service(int(com));
}

// Writing THR takes THRE; the byte leaves at once when the line takes it
// the short way (in loopback too, which only the general path below sees),
// otherwise at the next machine entry.
[[gnu::always_inline]] static inline void uart_write_thr(Uart &u, unsigned com, uint8_t value) {
  u.thr = value;
  u.lsr &= uint8_t(~(UART_LSR_THRE | UART_LSR_TEMT));
  machine_note_activity();
  if (u.mcr & UART_MCR_LOOP) {
    u.thrIPending = false;
    uart_transmit(com);
    uart_update_irq(com);
    uart_update_due(com);
    return;
  }
  if (u.thrIPending) {
    u.thrIPending = false;
    uart_drop_thre(u);
  }
  // An idle transmitter moves the byte on at once, as the 8250 hands THR
  // to its shift register: THRE is back before the next access, so a
  // handler that sends finds the next THRE in its own IIR loop instead of
  // in one more interrupt after the main flow's next access. Only the
  // usual case goes this way (the one chip with work, its line not due);
  // a byte the line refuses waits in THR for the next entry, and a line
  // that may have moved is looked at there.
  if (uartDue == 0 && !u.lineDue) {
    HostPut put = host_line_put(int(com), value);
    if (put != HostPut::Full) {
      uart_sent(u);
      uart_raise_thre_at(u);
      if (put == HostPut::Moved) uart_line_moved_after_put(com);
      return;
    }
  }
  uartDue |= uint8_t(1u << com);  // the byte waits in THR for the next entry
}

// An IER write that changes more than THRE's enable bit, or nothing.
static void uart_write_ier(int com, uint8_t value) {
  Uart &u = uarts[com];
  uint8_t changed = (u.ier ^ value) & 0x0F;
  if (!changed) return;
  u.ier = value & 0x0F;
  if (changed & UART_IER_THRI)
    u.thrIPending = (u.ier & UART_IER_THRI) && (u.lsr & UART_LSR_THRE);
  uart_update_irq(com);
}

// Every write but the two the driver makes for each byte it sends: the
// chip's first access (which opens its line), the divisor latch, THR in
// loopback, IER changing more than THRE's enable bit, and the registers
// written at install and removal.
[[gnu::noinline]] static void uart_write_slow(int com, int offset, uint8_t value) {
  Uart &u = uarts[com];
  if (u.wire != Wire::Open && !uart_open_line(com)) return;
  switch (offset) {
    case UART_RBR:
      if (u.lcr & UART_LCR_DLAB)
        u.divisor = uint16_t((u.divisor & 0xFF00) | value);
      else
        uart_write_thr(u, unsigned(com), value);
      return;
    case UART_IER:
      if (u.lcr & UART_LCR_DLAB)
        u.divisor = uint16_t((u.divisor & 0x00FF) | (value << 8));
      else
        uart_write_ier(com, value);
      return;
    case UART_IIR:
      // FCR on a 16550. Writing 0 turns its FIFOs off; an 8250 has no such
      // register and ignores the write.
      if (!(value & 0x01)) u.fifoBits = false;
      uart_update_reads(u);
      return;
    case UART_LCR:
      u.lcr = value;
      uart_update_reads(u);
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
// uart_read_slot): the driver's writes for each byte (THR, IER's THRE bit)
// work on the chip found from the slot, past the register switch. (The
// slot comes as unsigned: a byte parameter measured more instructions
// once inlined into the driver.)
MACHINE_INLINE void uart_write_slot(unsigned slot, uint8_t value) {
  unsigned com = slot / UART_SLOT_SIZE;
  unsigned offset = slot & 7;
  Uart &u = uarts[com];
  if (u.slowWrites & (1u << offset)) return uart_write_slow(int(com), int(offset), value);
  if (offset == UART_RBR) return uart_write_thr(u, com, value);
  // IER turning THRE's interrupt on or off and nothing else, once each
  // for every byte the driver sends. Enabling it with the holding
  // register empty raises it at once; the driver relies on this to start
  // sending. (THRE pending implies the holding register empty, so with
  // THR full there is nothing pending to clear.)
  if (((u.ier ^ value) & 0x0F) != UART_IER_THRI) return uart_write_ier(int(com), value);
  u.ier = value & 0x0F;
  if (!(value & UART_IER_THRI)) {
    u.thrIPending = false;
    uart_drop_thre(u);
  } else if (u.lsr & UART_LSR_THRE) {
    u.thrIPending = true;
    uart_raise_thre_at(u);
  }
}

void uart_write(int com, int offset, uint8_t value) { uart_write_slot(uart_slot(com, offset), value); }

bool uart_service_due() { return uartDue != 0; }

// The line behind the chip may have moved: a byte for an empty RBR, the
// modem inputs. True when either changed.
static bool uart_look_at_line(int com) {
  Uart &u = uarts[com];
  bool moved = false;
  u.lineDue = false;
  if (!(u.lsr & UART_LSR_DR)) {
    int c = host_line_getc(com);
    if (c >= 0) {
      u.rbr = uint8_t(c);
      u.lsr |= UART_LSR_DR;
      moved = true;
    }
  }
  return uart_line_modem_inputs(com) || moved;
}

// One chip's work at an entry, whatever it is: a byte waiting in THR goes
// out, and the line is looked at only when it may have moved (after idle,
// a signal, a write to it, or room in RBR).
[[gnu::noinline]] static void uart_service(int com) {
  // Every caller passes a chip's index; said so for the compiler, which
  // otherwise warns of an index past the four chips.
  if (unsigned(com) >= UART_PORTS) __builtin_unreachable();
  Uart &u = uarts[com];
  bool moved = false;
  if (uart_transmit(com)) {
    if (u.mcr & UART_MCR_LOOP)
      moved = true;  // the byte came back into RBR as well
    else
      uart_raise_thre(com);
  }
  if (u.lineDue && !(u.mcr & UART_MCR_LOOP)) moved |= uart_look_at_line(com);
  if (moved) uart_update_irq(com);
  uart_update_due(com);
}

// The chip's one byte in THR has left for the line: THRE, and the chip is
// done.
[[gnu::always_inline]] static inline void uart_sent_alone(int com) {
  uart_sent(uarts[com]);
  uart_raise_thre(com);
  uartDue = 0;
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
    uart_update_due(com);
  }
}

bool uart_any_line_open() {
  for (const Uart &u : uarts)
    if (u.wire == Wire::Open) return true;
  return false;
}

UartRegisters uart_registers(int com) {
  const Uart &u = uarts[com];
  if (u.wire == Wire::Absent)
    return UartRegisters{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF};
  uint8_t iir = uint8_t(uart_cause(u) | (u.fifoBits ? UART_IIR_FIFO : 0));
  return UartRegisters{u.ier, iir, u.lcr, u.mcr, u.lsr, u.msr, u.scr, u.divisor};
}

void uart_set_fifo_bits(int com, bool on) {
  uarts[com].fifoBits = on;
  uart_update_reads(uarts[com]);
}

static bool uart_slow_read_flags_agree(const Uart &u, uint8_t cause) {
  uint8_t flags[8];
  uart_slow_read_flags(u, cause, flags);
  for (int offset = 0; offset < 8; offset++)
    if (u.slowRead[offset] != flags[offset]) return false;
  return true;
}

bool uart_cache_agrees(int com) {
  const Uart &u = uarts[com];
  uint8_t cause = uart_cause(u);
  bool level = (u.mcr & UART_MCR_OUT2) && cause != UART_IIR_NO_INT;
  return u.irq == uart_irq[com] && u.iir == uint8_t(cause | uart_fifo_bits(u)) && u.irqLevel == level &&
         uart_slow_read_flags_agree(u, cause) && u.slowWrites == uart_slow_writes(u) &&
         u.iirBelowThre == uart_iir_below_thre(u) &&
         u.levelBelowThre == uart_level_below_thre(u);
}

void uart_reset_all() {
  for (int com = 0; com < UART_PORTS; com++) uarts[com] = handover_of(com);
  uartDue = 0;
  for (int com = 0; com < UART_PORTS; com++) uart_update_irq(com);
}

bool uart_wire(int com, const char *setting, LineNeed need, char *why, int size) {
  return host_line_wire(com, setting, need, why, size);
}

bool uart_stdio_is_caller() { return host_stdio_is_caller(); }

bool uart_line_is_stdio(int com) { return host_line_is_stdio(com); }

const char *uart_line_trouble() { return host_line_trouble(); }

void uart_utf8(int com) { host_line_utf8(com); }
