// The 8250/16450 UART: the registers a PC's COM port presents, their read
// side effects, the interrupt line, and the host line behind the chip.
#include "machine/uart.h"

#include "host/host.h"
#include "machine/activity.h"
#include "machine/pic.h"

const uint16_t uart_base[UART_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint8_t uart_irq[UART_PORTS] = {4, 3, 4, 3};

enum class Wire : uint8_t { Untouched, Open, Absent };

struct Uart {
  uint8_t rbr;  // receiver buffer register
  uint8_t thr;  // transmitter holding register
  uint8_t ier;
  uint8_t lcr;
  uint8_t mcr;
  uint8_t lsr;
  uint8_t msr;
  uint8_t scr;
  uint16_t divisor;
  bool thrIPending;  // a THRE interrupt not yet taken by an IIR read
  bool fifoBits;     // test only: a 16550 with its FIFOs left on
  bool irqLevel;     // what this chip drives onto its IRQ line through OUT2
  bool lineDue;      // the line may have moved: look at it at the next entry
  Wire wire;
};

// The state the board hands the port over in, not the chip's master-reset
// values (MCR 0, LCR 0): DTR and RTS must be on or the modem would already
// have dropped the call, and OUT2 was on for the board's own driver. The
// divisor is whatever the board set; 12 is 9600 bps.
static const Uart handover = {
    .rbr = 0,
    .thr = 0,
    .ier = 0x00,
    .lcr = 0x03,
    .mcr = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2,
    .lsr = UART_LSR_THRE | UART_LSR_TEMT,
    .msr = 0x00,
    .scr = 0x00,
    .divisor = 12,
    .thrIPending = false,
    .fifoBits = false,
    .irqLevel = false,
    .lineDue = true,
    .wire = Wire::Untouched,
};

// The real machine never runs uart_reset_all: the table starts as handed over.
static Uart uarts[UART_PORTS] = {handover, handover, handover, handover};

// The highest-priority pending cause, as IIR bits 0-3 report it.
static uint8_t uart_cause(const Uart &u) {
  if ((u.ier & UART_IER_RLSI) && (u.lsr & UART_LSR_ERRORS)) return UART_IIR_RLSI;
  if ((u.ier & UART_IER_RDI) && (u.lsr & UART_LSR_DR)) return UART_IIR_RDI;
  if ((u.ier & UART_IER_THRI) && u.thrIPending) return UART_IIR_THRI;
  if ((u.ier & UART_IER_MSI) && (u.msr & UART_MSR_DELTAS)) return UART_IIR_MSI;
  return UART_IIR_NO_INT;
}

// A UART drives its IRQ only through OUT2, which is why two ports can share
// one IRQ line: the PIC sees the OR of both.
static bool uart_irq_level(const Uart &u) {
  return (u.mcr & UART_MCR_OUT2) && uart_cause(u) != UART_IIR_NO_INT;
}

// The one place that derives the interrupt line from the registers; called
// after every change. The partner's level is its own last derived one.
static void uart_update_irq(int com) {
  bool level = uart_irq_level(uarts[com]);
  if (level == uarts[com].irqLevel) return;
  uarts[com].irqLevel = level;
  int partner = com ^ 2;  // COM1/COM3 and COM2/COM4 share a line
  pic_set_irq(uart_irq[com], level || uarts[partner].irqLevel);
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
  }
  return u.wire == Wire::Open;
}

static inline bool uart_present(int com) {
  return uarts[com].wire == Wire::Open || uart_open_line(com);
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
    if (!host_line_can_putc(com)) return false;
    host_line_putc(com, u.thr);
    u.lineDue = true;  // a write can find the caller gone
  }
  u.lsr |= UART_LSR_THRE | UART_LSR_TEMT;
  u.thrIPending = true;
  return true;
}

uint8_t uart_read(int com, int offset) {
  if (!uart_present(com)) return 0xFF;
  Uart &u = uarts[com];
  uint8_t value = 0;
  switch (offset & 7) {
    case UART_RBR:
      if (u.lcr & UART_LCR_DLAB) {
        value = uint8_t(u.divisor & 0xFF);
        break;
      }
      value = u.rbr;
      if (u.lsr & UART_LSR_DR) {
        machine_note_activity();
        u.lineDue = true;  // room for the line's next byte
      }
      u.lsr &= uint8_t(~(UART_LSR_DR | UART_LSR_BI));  // reading takes the byte
      break;
    case UART_IER:
      value = (u.lcr & UART_LCR_DLAB) ? uint8_t(u.divisor >> 8) : u.ier;
      break;
    case UART_IIR:
      value = uart_cause(u);
      if (value == UART_IIR_THRI) u.thrIPending = false;  // reading IIR takes THRE
      if (u.fifoBits) value |= UART_IIR_FIFO;
      break;
    case UART_LCR:
      value = u.lcr;
      break;
    case UART_MCR:
      value = u.mcr;
      break;
    case UART_LSR:
      value = u.lsr;
      u.lsr &= uint8_t(~UART_LSR_ERRORS);  // reading LSR clears line errors
      break;
    case UART_MSR:
      value = u.msr;
      u.msr &= uint8_t(~UART_MSR_DELTAS);  // reading MSR clears the deltas
      break;
    case UART_SCR:
      value = u.scr;
      break;
  }
  uart_update_irq(com);
  return value;
}

void uart_write(int com, int offset, uint8_t value) {
  if (!uart_present(com)) return;
  Uart &u = uarts[com];
  switch (offset & 7) {
    case UART_RBR:
      if (u.lcr & UART_LCR_DLAB) {
        u.divisor = uint16_t((u.divisor & 0xFF00) | value);
        break;
      }
      u.thr = value;
      u.lsr &= uint8_t(~(UART_LSR_THRE | UART_LSR_TEMT));
      u.thrIPending = false;  // writing THR takes THRE
      machine_note_activity();
      if (u.mcr & UART_MCR_LOOP) uart_transmit(com);
      break;
    case UART_IER: {
      if (u.lcr & UART_LCR_DLAB) {
        u.divisor = uint16_t((u.divisor & 0x00FF) | (value << 8));
        break;
      }
      uint8_t changed = (u.ier ^ value) & 0x0F;
      u.ier = value & 0x0F;
      // Enabling THRE with the holding register empty raises it at once;
      // the driver relies on this to start sending.
      if (changed & UART_IER_THRI)
        u.thrIPending = (u.ier & UART_IER_THRI) && (u.lsr & UART_LSR_THRE);
      break;
    }
    case UART_IIR:
      // FCR on a 16550. Writing 0 turns its FIFOs off; an 8250 has no such
      // register and ignores the write.
      if (!(value & 0x01)) u.fifoBits = false;
      break;
    case UART_LCR:
      u.lcr = value;
      break;
    case UART_MCR: {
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
      break;
    }
    case UART_LSR:
    case UART_MSR:
      break;  // read-only on an 8250
    case UART_SCR:
      u.scr = value;
      break;
  }
  uart_update_irq(com);
}

// Runs at every machine entry, so it does only what can have changed: a
// byte waiting in THR goes out, and the line is looked at only when it may
// have moved (after idle, a signal, a write to it, or room in RBR).
void uart_service_all() {
  for (int com = 0; com < UART_PORTS; com++) {
    Uart &u = uarts[com];
    if (u.wire != Wire::Open) continue;
    bool moved = uart_transmit(com);
    if (u.lineDue && !(u.mcr & UART_MCR_LOOP)) {
      u.lineDue = false;
      if (!(u.lsr & UART_LSR_DR)) {
        int c = host_line_getc(com);
        if (c >= 0) {
          u.rbr = uint8_t(c);
          u.lsr |= UART_LSR_DR;
          moved = true;
        }
      }
      moved |= uart_line_modem_inputs(com);
    }
    if (moved) uart_update_irq(com);
  }
}

void uart_lines_moved() {
  for (Uart &u : uarts) u.lineDue = true;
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

void uart_set_fifo_bits(int com, bool on) { uarts[com].fifoBits = on; }

void uart_reset_all() {
  for (int com = 0; com < UART_PORTS; com++) uarts[com] = handover;
  for (int com = 0; com < UART_PORTS; com++) uart_update_irq(com);
}
