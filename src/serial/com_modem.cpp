// The modem lines the door uses: the carrier it watches, the DTR it drops
// to hang up and the RTS it drops to hold the caller's bytes back. The line's speed is the board's: the driver never sets it.
#include "machine/cpu.h"
#include "machine/ports.h"
#include "machine/uart.h"
#include "serial/com.h"
#include "serial/com_driver.h"

int com_carrier() {
  if (com_installed() == 0) return 0;
  return (inp(com_port(UART_MSR)) & UART_MSR_DCD) ? 1 : 0;
}

int com_drop_dtr() {
  if (com_installed() == 0) return 1;
  cpu_disable();
  outp(com_port(UART_MCR), uint8_t(inp(com_port(UART_MCR)) & ~UART_MCR_DTR));
  cpu_enable();
  return 0;
}

int com_hold_input(int held) {
  if (com_installed() == 0) return 1;
  cpu_disable();
  uint8_t mcr = inp(com_port(UART_MCR));
  outp(com_port(UART_MCR), uint8_t(held ? mcr & ~UART_MCR_RTS : mcr | UART_MCR_RTS));
  cpu_enable();
  return 0;
}
