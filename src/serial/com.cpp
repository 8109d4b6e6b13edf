// The driver's life: taking the port over, the interrupt handler, and
// handing the port back exactly as it was found.
#include "serial/com.h"
#include "serial/com_driver.h"

#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/ports.h"
#include "machine/uart.h"

// The PC's ports, as the machine wires them: COMn's base address, its IRQ,
// and the vector the PIC gives that IRQ.
static constexpr ComPortTable com_port_table() {
  ComPortTable table{};
  for (int com = 0; com < UART_PORTS; com++) {
    table.base[com + 1] = uart_base[com];
    table.irq[com + 1] = uart_irq[com];
    table.vector[com + 1] = uint8_t(PIC_VECTOR_BASE + uart_irq[com]);
  }
  return table;
}
const ComPortTable comPortTable = com_port_table();

static uint16_t comInstalled;
static uint8_t vectorNumber, irqBit;
static uint8_t savedIER, savedMCR, savedPicMask;
static cpu_handler savedVector;

uint16_t com_installed() { return comInstalled; }

// Each register's address, the one place the driver keeps them, so its
// accesses load it instead of adding the register to the base every time.
static uint16_t regPort[8] = {0, 1, 2, 3, 4, 5, 6, 7};

static void set_reg_ports(uint16_t base) {
  for (uint16_t reg = 0; reg < 8; reg++) regPort[reg] = uint16_t(base + reg);
}

uint16_t com_port(uint8_t reg) { return regPort[reg & 7]; }

int com_install(int16_t port) {
  if (comInstalled == 1) return COM_INSTALL_ALREADY;
  if (port < 1 || port > 4) return COM_INSTALL_NO_PORT;
  vectorNumber = comPortTable.vector[port];
  irqBit = uint8_t(1u << comPortTable.irq[port]);
  set_reg_ports(comPortTable.base[port]);

  savedIER = inp(regPort[UART_IER]);
  outp(regPort[UART_IER], 0);
  if (inp(regPort[UART_IER]) != 0) return COM_INSTALL_NO_UART;  // nothing decodes the address

  cpu_disable();
  savedPicMask = inp(PIC_DATA);
  outp(PIC_DATA, uint8_t(savedPicMask | irqBit));
  cpu_enable();

  com_tx_reset();
  com_rx_reset();
  savedVector = cpu_get_vector(vectorNumber);
  cpu_set_vector(vectorNumber, com_isr);
  comInstalled = 1;

  outp(regPort[UART_LCR], 0x03);  // 8N1; the divisor, and so the speed, stays

  cpu_disable();
  savedMCR = inp(regPort[UART_MCR]);
  outp(regPort[UART_MCR], uint8_t((savedMCR & UART_MCR_DTR) | UART_MCR_RTS | UART_MCR_OUT2));
  cpu_enable();

  outp(regPort[UART_IER], UART_IER_RDI | UART_IER_MSI);

  cpu_disable();
  outp(PIC_DATA, uint8_t(inp(PIC_DATA) & ~irqBit));
  cpu_enable();
  return COM_INSTALL_OK;
}

void com_reset() {
  if (comInstalled) com_remove();
  set_reg_ports(0);
  vectorNumber = irqBit = 0;
  savedIER = savedMCR = savedPicMask = 0;
  savedVector = nullptr;
  com_rx_reset();
  com_tx_reset();
}

ComView com_view() {
  ComRings rings = com_rings();
  return ComView{comInstalled,        rings.rxRing,       rings.rxWriteIndex,
                 rings.rxReadIndex,   rings.rxCount,      rings.txWriteIndex,
                 rings.txReadIndex,   rings.txCount};
}

int com_remove() {
  if (comInstalled != 1) return 1;
  comInstalled = 0;
  outp(regPort[UART_MCR], savedMCR);
  outp(regPort[UART_IER], savedIER);
  cpu_disable();
  uint8_t mask = inp(PIC_DATA);
  outp(PIC_DATA, uint8_t((mask & ~irqBit) | (savedPicMask & irqBit)));
  cpu_enable();
  cpu_set_vector(vectorNumber, savedVector);
  return 0;
}

// Transmitter holding register empty: the next byte, or the interrupt off
// when there is none to send or the caller holds CTS down.
static void com_serve_transmit() {
  if (!com_tx_pending() || !(inp(regPort[UART_MSR]) & UART_MSR_CTS)) {
    outp(regPort[UART_IER], uint8_t(inp(regPort[UART_IER]) & ~UART_IER_THRI));
  } else if (inp(regPort[UART_LSR]) & UART_LSR_THRE) {
    outp(regPort[UART_RBR], com_tx_take());
  }
}

// A 16550 whose FIFOs the board left on sets IIR bits 6-7 beside the cause,
// so only bits 0-3 are compared. Its character time-out (0x0C) is received
// data like any other; any cause the handler does not know ends the loop
// rather than spinning on a value it cannot acknowledge. The transmit cause,
// that of nearly every interrupt (two a byte sent), is tested before the
// switch: one compare instead of its jump table.
static bool com_serve(uint8_t cause) {
  if (cause == UART_IIR_THRI) {
    com_serve_transmit();
    return true;
  }
  switch (cause) {
    case UART_IIR_MSI: {
      uint8_t msr = inp(regPort[UART_MSR]);
      if (msr & UART_MSR_DCTS) {
        uint8_t ier = inp(regPort[UART_IER]);
        if (msr & UART_MSR_CTS)
          ier |= UART_IER_THRI;
        else
          ier &= uint8_t(~UART_IER_THRI);
        outp(regPort[UART_IER], ier);
      }
      return true;
    }
    case UART_IIR_RLSI:
      inp(regPort[UART_LSR]);  // line errors are acknowledged and ignored
      return true;
    case UART_IIR_RDI:
    case 0x0C: {  // 16550 FIFO character time-out
      com_rx_put(inp(regPort[UART_RBR]));  // a full ring drops the byte
      return true;
    }
    default:
      return false;
  }
}

void com_isr() {
  for (;;) {
    uint8_t iir = inp(regPort[UART_IIR]) & 0x0F;
    if (iir & UART_IIR_NO_INT) break;
    if (!com_serve(iir)) break;
  }
  outp(PIC_CMD, PIC_EOI);
}
