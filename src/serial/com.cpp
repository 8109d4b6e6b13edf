// The driver's life: taking the port over, the interrupt handler, and
// handing the port back exactly as it was found.
#include "serial/com.h"
#include "serial/com_driver.h"

#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/ports.h"
#include "machine/uart.h"

const ComPortTable comPortTable = {{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8},
                                   {0, 0x0C, 0x0B, 0x0C, 0x0B},
                                   {0, 4, 3, 4, 3}};

static uint16_t comInstalled;
static uint16_t portData, portIER, portIIR, portLCR, portMCR, portLSR, portMSR;
static uint8_t vectorNumber, irqBit;
static uint8_t savedIER, savedMCR, savedPicMask;
static cpu_handler savedVector;

uint16_t com_installed() { return comInstalled; }

// Each register's address, so the driver's accesses load it instead of
// adding the register to the base every time.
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
  uint16_t base = comPortTable.base[port];
  portData = base;
  set_reg_ports(base);
  portIER = uint16_t(base + 1);
  portIIR = uint16_t(base + 2);
  portLCR = uint16_t(base + 3);
  portMCR = uint16_t(base + 4);
  portLSR = uint16_t(base + 5);
  portMSR = uint16_t(base + 6);

  savedIER = inp(portIER);
  outp(portIER, 0);
  if (inp(portIER) != 0) return COM_INSTALL_NO_UART;  // nothing decodes the address

  cpu_disable();
  savedPicMask = inp(PIC_DATA);
  outp(PIC_DATA, uint8_t(savedPicMask | irqBit));
  cpu_enable();

  com_tx_reset();
  com_rx_reset();
  savedVector = cpu_get_vector(vectorNumber);
  cpu_set_vector(vectorNumber, com_isr);
  comInstalled = 1;

  outp(portLCR, 0x03);  // 8N1; the divisor, and so the speed, stays

  cpu_disable();
  savedMCR = inp(portMCR);
  outp(portMCR, uint8_t((savedMCR & UART_MCR_DTR) | UART_MCR_RTS | UART_MCR_OUT2));
  cpu_enable();

  outp(portIER, UART_IER_RDI | UART_IER_MSI);

  cpu_disable();
  outp(PIC_DATA, uint8_t(inp(PIC_DATA) & ~irqBit));
  cpu_enable();
  return COM_INSTALL_OK;
}

void com_reset() {
  if (comInstalled) com_remove();
  portData = portIER = portIIR = portLCR = portMCR = portLSR = portMSR = 0;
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
  outp(portMCR, savedMCR);
  outp(portIER, savedIER);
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
  if (!com_tx_pending() || !(inp(portMSR) & UART_MSR_CTS)) {
    outp(portIER, uint8_t(inp(portIER) & ~UART_IER_THRI));
  } else if (inp(portLSR) & UART_LSR_THRE) {
    outp(portData, com_tx_take());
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
      uint8_t msr = inp(portMSR);
      if (msr & UART_MSR_DCTS) {
        uint8_t ier = inp(portIER);
        if (msr & UART_MSR_CTS)
          ier |= UART_IER_THRI;
        else
          ier &= uint8_t(~UART_IER_THRI);
        outp(portIER, ier);
      }
      return true;
    }
    case UART_IIR_RLSI:
      inp(portLSR);  // line errors are acknowledged and ignored
      return true;
    case UART_IIR_RDI:
    case 0x0C: {  // 16550 FIFO character time-out
      com_rx_put(inp(portData));  // a full ring drops the byte
      return true;
    }
    default:
      return false;
  }
}

void com_isr() {
  for (;;) {
    uint8_t iir = inp(portIIR) & 0x0F;
    if (iir & UART_IIR_NO_INT) break;
    if (!com_serve(iir)) break;
  }
  outp(PIC_CMD, PIC_EOI);
}
