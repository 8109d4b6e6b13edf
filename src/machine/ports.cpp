// Port I/O: routes each access to the device that decodes the address.
// Ports that no device answers float high and read 0xFF.
#include "machine/ports.h"

#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/uart.h"
#include "machine/hot.h"

// Which device decodes each port: a UART's eight registers (as the
// register's slot, see uart_slot), the PIC's two, nothing at the rest of
// the 64 KiB port space. One look-up per access, without a range check
// first; only the pages of the table that hold the ISA range are ever read.
enum : uint8_t { PORT_NONE = 0xFF, PORT_PIC = 0xFE };
static_assert(int(UART_SLOTS) <= int(PORT_PIC));
enum { PORT_SPACE = 0x10000 };

struct PortMap {
  uint8_t device[PORT_SPACE];
};

static constexpr PortMap port_map() {
  PortMap map{};
  for (uint8_t &d : map.device) d = PORT_NONE;
  for (int com = 0; com < UART_PORTS; com++)
    for (int offset = 0; offset < 8; offset++)
      map.device[uart_base[com] + offset] = uart_slot(com, offset);
  map.device[PIC_CMD] = map.device[PIC_DATA] = PORT_PIC;
  return map;
}
static constexpr PortMap portMap = port_map();

static inline uint8_t port_device(uint16_t port) { return portMap.device[port]; }

// One machine entry after each access: the devices move and a raised
// interrupt is taken between this instruction and the next, as on a CPU.
MACHINE_INLINE uint8_t inp(uint16_t port) {
  uint8_t value = 0xFF;
  uint8_t device = port_device(port);
  if (device < UART_SLOTS)
    value = uart_read_slot(device);
  else if (device == PORT_PIC)
    value = pic_read(port);
  cpu_entry();
  return value;
}

MACHINE_INLINE void outp(uint16_t port, uint8_t value) {
  uint8_t device = port_device(port);
  if (device < UART_SLOTS)
    uart_write_slot(device, value);
  else if (device == PORT_PIC)
    pic_write(port, value);
  cpu_entry();
}

void outpw(uint16_t port, uint16_t value) {
  outp(port, uint8_t(value & 0xFF));
  outp(uint16_t(port + 1), uint8_t(value >> 8));
}
