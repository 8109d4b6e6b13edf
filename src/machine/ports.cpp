// Port I/O: routes each access to the device that decodes the address.
// Ports that no device answers float high and read 0xFF.
#include "machine/ports.h"

#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/uart.h"

// The COM index whose eight registers include the port, or -1.
static int uart_at(uint16_t port, int *offset) {
  for (int com = 0; com < UART_PORTS; com++) {
    if (port >= uart_base[com] && port < uart_base[com] + 8) {
      *offset = port - uart_base[com];
      return com;
    }
  }
  return -1;
}

// One machine entry after each access: the devices move and a raised
// interrupt is taken between this instruction and the next, as on a CPU.
uint8_t inp(uint16_t port) {
  uint8_t value = 0xFF;
  int offset = 0;
  int com = uart_at(port, &offset);
  if (com >= 0)
    value = uart_read(com, offset);
  else if (port == PIC_CMD || port == PIC_DATA)
    value = pic_read(port);
  cpu_entry();
  return value;
}

void outp(uint16_t port, uint8_t value) {
  int offset = 0;
  int com = uart_at(port, &offset);
  if (com >= 0)
    uart_write(com, offset, value);
  else if (port == PIC_CMD || port == PIC_DATA)
    pic_write(port, value);
  cpu_entry();
}

void outpw(uint16_t port, uint16_t value) {
  outp(port, uint8_t(value & 0xFF));
  outp(uint16_t(port + 1), uint8_t(value >> 8));
}
