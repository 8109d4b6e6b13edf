// The modem lines and the line settings: carrier, DSR, CTS, DTR, speed and
// framing.
#include "machine/cpu.h"
#include "machine/ports.h"
#include "machine/uart.h"
#include "serial/com.h"
#include "serial/com_driver.h"

int com_carrier() {
  if (com_installed() == 0) return 0;
  return (inp(com_port(UART_MSR)) & UART_MSR_DCD) ? 1 : 0;
}

int com_dsr() {
  if (com_installed() == 0) return 0;
  return (inp(com_port(UART_MSR)) & UART_MSR_DSR) ? 1 : 0;
}

int com_cts() {
  if (com_installed() == 0) return 0;
  return (inp(com_port(UART_MSR)) & UART_MSR_CTS) ? 1 : 0;
}

int com_drop_dtr() {
  if (com_installed() == 0) return 1;
  cpu_disable();
  outp(com_port(UART_MCR), uint8_t(inp(com_port(UART_MCR)) & ~UART_MCR_DTR));
  cpu_enable();
  return 0;
}

int com_raise_dtr() {
  if (com_installed() == 0) return 1;
  cpu_disable();
  outp(com_port(UART_MCR), uint8_t(inp(com_port(UART_MCR)) | UART_MCR_DTR));
  cpu_enable();
  return 0;
}

uint16_t com_set_baud(uint16_t rate) {
  if (com_installed() == 0) return 0;
  if (rate < 2) rate = 2;
  uint16_t divisor = uint16_t(115200u / rate);
  cpu_disable();
  uint8_t lcr = inp(com_port(UART_LCR));
  outp(com_port(UART_LCR), uint8_t(lcr | UART_LCR_DLAB));
  outpw(com_port(UART_RBR), divisor);
  outp(com_port(UART_LCR), uint8_t(lcr & ~UART_LCR_DLAB));
  cpu_enable();
  return rate;
}

int com_set_line(int code, int stopBits) {
  static const uint8_t framing[5] = {0x03, 0x1A, 0x0A, 0x3A, 0x2A};
  if (com_installed() == 0 || code < 0 || code > 4) return 1;
  cpu_disable();
  uint8_t lcr = uint8_t((inp(com_port(UART_LCR)) & 0x40) | framing[code]);
  if ((stopBits & 0xFF) == 2) lcr |= 0x04;
  outp(com_port(UART_LCR), lcr);
  cpu_enable();
  return 0;
}
