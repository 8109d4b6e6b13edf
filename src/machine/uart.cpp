// The 8250/16450 UART as a register model: the registers a PC's COM port
// presents, what each read and write does, what the chip signals from its
// registers alone, and the host line behind the chip. The accesses the
// driver makes for every byte, and what they keep to stay short, are in
// uart_fast.cpp.
#include "machine/uart.h"

#include "host/host.h"
#include "machine/activity.h"
#include "machine/uart_chip.h"

// The state the board hands the port over in, not the chip's master-reset
// values (MCR 0, LCR 0): DTR and RTS must be on or the modem would already
// have dropped the call, and OUT2 was on for the board's own driver. The
// divisor is whatever the board set; 12 is 9600 bps. The kept values are
// what the fast paths derive from it (uart_update_all).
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
Uart uarts[UART_PORTS] = {handover_of(0), handover_of(1), handover_of(2), handover_of(3)};

// --- what the chip signals, from its registers --------------------------------

// As the datasheet gives it, and nothing kept: the reference the fast
// paths' kept values are checked against.
UartInterrupt uart_interrupt(const Uart &u) {
  uint8_t cause = UART_IIR_NO_INT;
  if ((u.ier & UART_IER_RLSI) && (u.lsr & UART_LSR_ERRORS))
    cause = UART_IIR_RLSI;
  else if ((u.ier & UART_IER_RDI) && (u.lsr & UART_LSR_DR))
    cause = UART_IIR_RDI;
  else if ((u.ier & UART_IER_THRI) && u.thrIPending)
    cause = UART_IIR_THRI;
  else if ((u.ier & UART_IER_MSI) && (u.msr & UART_MSR_DELTAS))
    cause = UART_IIR_MSI;
  // A UART drives its IRQ only through OUT2.
  bool level = (u.mcr & UART_MCR_OUT2) && cause != UART_IIR_NO_INT;
  return UartInterrupt{uint8_t(cause | u.fifoBits), level};
}

// What uart_read_slow does beyond returning the register.
bool uart_read_takes(const Uart &u, int offset) {
  if (u.closed) return true;
  const bool dlab = u.lcr & UART_LCR_DLAB;
  switch (offset) {
    case UART_RBR:
      return dlab || (u.lsr & (UART_LSR_DR | UART_LSR_BI));
    case UART_IER:
      return dlab;
    case UART_IIR:
      return (uart_interrupt(u).iir & 0x0F) == UART_IIR_THRI;
    case UART_LSR:
      return u.lsr & UART_LSR_ERRORS;
    case UART_MSR:
      return u.msr & UART_MSR_DELTAS;
    default:
      return false;
  }
}

// Where uart_write_slow would only pass the write on to uart_write_thr or
// uart_write_ier.
bool uart_write_plain(const Uart &u, int offset) {
  if (u.closed || (u.lcr & UART_LCR_DLAB)) return false;
  return offset == UART_IER || (offset == UART_RBR && !(u.mcr & UART_MCR_LOOP));
}

// --- the registers' side effects and the line ----------------------------------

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

// A read that takes something, is rerouted by DLAB, or is the chip's
// first access (which opens its line).
[[gnu::noinline]] uint8_t uart_read_slow(int com, int offset) {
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
    case UART_IIR: {
      const uint8_t iir = uart_interrupt(u).iir;
      if ((iir & 0x0F) == UART_IIR_THRI) return uart_take_thre(unsigned(com));
      return iir;
    }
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

// Every write but the two the driver makes for each byte it sends: the
// chip's first access (which opens its line), the divisor latch, THR in
// loopback, and the registers written at install and removal.
[[gnu::noinline]] void uart_write_slow(int com, int offset, uint8_t value) {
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
[[gnu::noinline]] void uart_service(int com) {
  // Every caller passes a chip's index; said so for the compiler, which
  // otherwise warns of an index past the four chips.
  if (unsigned(com) >= UART_PORTS) __builtin_unreachable();
  Uart &u = uarts[com];
  uart_transmit(com);
  if (u.lineDue && !(u.mcr & UART_MCR_LOOP)) uart_look_at_line(com);
  uart_update_all(unsigned(com));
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
  return UartRegisters{u.ier, uart_interrupt(u).iir, u.lcr, u.mcr, u.lsr, u.msr, u.scr, u.divisor};
}

void uart_set_fifo_bits(int com, bool on) {
  uarts[com].fifoBits = on ? UART_IIR_FIFO : 0;
  uart_update_all(unsigned(com));
}

void uart_reset_all() {
  for (int com = 0; com < UART_PORTS; com++) uarts[com] = handover_of(com);
  uartDue = 0;
  for (int com = 0; com < UART_PORTS; com++) uart_update_all(unsigned(com));
}
