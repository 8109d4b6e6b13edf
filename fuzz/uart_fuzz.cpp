// The serial driver on the 8250 model, driven by an arbitrary sequence of
// caller bytes, modem-line changes, driver calls and the board's own register
// writes (DTR, speed, framing) decoded from the input.
// After every operation the rings stay inside their bounds with counts that
// agree with their indices, no operation waits longer than the transmit
// stall allows, what the driver hands over is what the caller sent (in
// order, with gaps only where a ring was full or emptied on purpose) and
// what the caller gets is what the driver accepted, and what the UART's fast
// paths keep agrees with its register model. At the end the port is handed
// back as it was found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "door_fuzz.h"
#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/ports.h"
#include "machine/uart.h"

namespace {

using doorfuzz::check;

struct Input {
  const uint8_t *at, *end;
  bool more() const { return at < end; }
  uint8_t byte() { return at < end ? *at++ : 0; }
};

// One side's stream: everything that went in, and how far the other end
// has matched it. Exact until something may rightly have been lost.
struct Stream {
  std::string in;
  size_t matched = 0;
  bool exact = true;

  void take(uint8_t byte, const char *what) {
    if (exact) {
      check(matched < in.size() && uint8_t(in[matched]) == byte, what);
    } else {
      while (matched < in.size() && uint8_t(in[matched]) != byte) matched++;
      check(matched < in.size(), what);
    }
    matched++;
  }
};

int port;  // 1..4
Stream received, sent;
size_t outputSeen;

// The driver's handler, run with the UART's kept state held to its register
// model on the way in, with the causes that raised the interrupt still
// pending (the checks between operations find them served), and on the way
// out.
cpu_handler driverIsr;
void checked_isr() {
  check(uart_cache_agrees(port - 1), "UART's kept state differs as its interrupt is taken");
  driverIsr();
  check(uart_cache_agrees(port - 1), "UART's kept state differs after its handler");
}

void line_step(testhost::Action action, int value, const std::string &bytes = {}) {
  testhost::Step step{};
  step.trigger = testhost::Trigger::Time;
  step.time = testhost::clock_now();
  step.action = action;
  step.port = port - 1;
  step.value = value;
  step.bytes = bytes;
  testhost::add(step);
  cpu_idle();  // the step is due now and fires here
}

void check_ring(uint16_t write, uint16_t read, uint16_t count, uint16_t size,
                const char *what) {
  check(write < size && read < size && count <= size, what);
  check((read + count) % size == write, what);
}

void check_state() {
  check_ring(rxWriteIndex, rxReadIndex, rxCount, COM_RX_SIZE, "receive ring");
  check_ring(txWriteIndex, txReadIndex, txCount, COM_TX_SIZE, "transmit ring");
  // A full receive ring drops what arrives next.
  if (rxCount == COM_RX_SIZE) received.exact = false;
  const std::string &output = testhost::caller_output(port - 1);
  for (; outputSeen < output.size(); outputSeen++)
    sent.take(uint8_t(output[outputSeen]), "caller got a byte never queued");
}

void put(uint8_t byte) {
  int result = com_putc(byte);
  check(result == 0 || result == COM_GAVE_UP, "com_putc result");
  if (result == 0) sent.in += char(byte);
  else sent.exact = false;  // a stalled caller is hung up
}

void get() {
  int c = com_getc();
  check(c >= -1 && c <= 255, "com_getc result");
  if (c >= 0) received.take(uint8_t(c), "driver gave a byte never sent");
}

void run_op(Input &in) {
  uint8_t op = in.byte();
  switch (op & 15) {
    case 0:
    case 1: {  // the caller types
      std::string bytes;
      for (int n = in.byte() % 24 + 1; n > 0 && in.more(); n--) bytes += char(in.byte());
      received.in += bytes;
      line_step(testhost::Action::CallerBytes, 0, bytes);
      break;
    }
    case 2:
      // Whatever the UART sends while nobody is on the line is lost.
      if (!(op & 0x10)) sent.exact = false;
      line_step(testhost::Action::Carrier, op >> 4 & 1);
      break;
    case 3:
      line_step(testhost::Action::Cts, op >> 4 & 1);
      break;
    case 4:
      line_step(testhost::Action::Dsr, op >> 4 & 1);
      break;
    case 5:
      put(in.byte());
      break;
    case 6: {
      if (!(op & 0x10)) {
        put(in.byte());
        break;
      }
      // A run, as a program's output is queued: what the ring has room for.
      uint8_t run[24];
      int n = (op >> 5) * 3 + 1;  // 1 to 22
      for (int i = 0; i < n; i++) run[i] = in.byte();
      int room = COM_TX_SIZE - txCount;
      int queued = com_put_run(run, n);
      check(queued == (n < room ? n : room), "com_put_run count");
      sent.in.append(reinterpret_cast<const char *>(run), size_t(queued));
      break;
    }
    case 7:
    case 8:
      for (int n = op >> 4; n >= 0; n--) get();
      break;
    case 9:
      if (op & 0x10) {  // the board raises DTR again
        uint16_t mcr = uint16_t(comPortTable.base[port] + UART_MCR);
        outp(mcr, uint8_t(inp(mcr) | UART_MCR_DTR));
      } else {
        com_drop_dtr();
        sent.exact = false;  // dropping DTR hangs the line up
      }
      break;
    case 10:
      if (op & 0x10) {
        com_rx_reset();
        received.exact = false;
      } else {
        com_tx_reset();
        sent.exact = false;
      }
      break;
    case 11:
      cpu_idle();
      break;
    case 12: {  // a caller who reads slowly, or not at all
      uint8_t n = in.byte();
      testhost::set_output_limit(port - 1, n & 15);
      testhost::set_drain_per_idle(port - 1, n >> 4);
      break;
    }
    case 13: {
      char text[9] = {};
      for (int i = 0; i < 8; i++) text[i] = char(in.byte());
      int count = com_puts(text);
      check(count >= 0 && size_t(count) <= std::strlen(text), "com_puts count");
      if (size_t(count) < std::strlen(text)) sent.exact = false;
      sent.in.append(text, size_t(count));
      break;
    }
    case 14: {
      check(com_rx_empty() == (rxCount == 0), "com_rx_empty");
      check(com_tx_room() == (txCount < COM_TX_SIZE), "com_tx_room");
      check(com_carrier() == 0 || com_carrier() == 1, "com_carrier");
      break;
    }
    case 15: {  // the board sets the speed (through the divisor latch) or the framing
      uint16_t base = comPortTable.base[port];
      uint8_t lcr = inp(uint16_t(base + UART_LCR));
      if (op & 0x10) {
        uint8_t high = in.byte();
        cpu_disable();  // the handler must not read the latch as data
        outp(uint16_t(base + UART_LCR), uint8_t(lcr | UART_LCR_DLAB));
        outpw(base, uint16_t(high << 8 | in.byte()));
        outp(uint16_t(base + UART_LCR), uint8_t(lcr & ~UART_LCR_DLAB));
        cpu_enable();
      } else {
        outp(uint16_t(base + UART_LCR), uint8_t(in.byte() & ~UART_LCR_DLAB));
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Input in{data, data + size};
  uint8_t setup = in.byte();
  port = (setup & 3) + 1;
  received = Stream{};
  sent = Stream{};
  outputSeen = 0;
  doorfuzz::fresh_door();
  if (setup & 4) uart_set_fifo_bits(port - 1, true);

  // What the board left in the modem-control register.
  uint16_t base = comPortTable.base[port];
  outp(uint16_t(base + UART_MCR), uint8_t(setup >> 3 & 0x0B));
  UartRegisters found = uart_registers(port - 1);
  uint8_t bit = uint8_t(1u << comPortTable.irq[port]);
  uint8_t maskFound = pic_read(PIC_DATA);
  cpu_handler vectorFound = cpu_get_vector(comPortTable.vector[port]);

  check(com_install(int16_t(port)) == 0, "install");
  driverIsr = cpu_get_vector(comPortTable.vector[port]);
  cpu_set_vector(comPortTable.vector[port], checked_isr);
  while (in.more()) {
    int32_t before = testhost::clock_now();
    run_op(in);
    // The longest wait is a put that gives up on a stalled caller.
    check(testhost::clock_now() - before <= COM_TX_STALL_SECONDS + 2,
          "an operation waited past the stall time");
    check_state();
    // What the chip keeps for its fast paths (the cause, the line, the
    // slow-read flags) matches a fresh derivation and the register model
    // with a handler running, and so does the chip sharing its IRQ line,
    // whose level the PIC sees beside it.
    check(uart_cache_agrees(port - 1), "UART's kept state differs from its registers");
    check(uart_cache_agrees((port - 1) ^ 2), "the UART sharing the IRQ line differs");
  }
  check(com_remove() == 0, "remove");

  UartRegisters after = uart_registers(port - 1);
  check(after.mcr == found.mcr && after.ier == found.ier, "UART not handed back");
  check((pic_read(PIC_DATA) & bit) == (maskFound & bit), "mask bit not handed back");
  check(cpu_get_vector(comPortTable.vector[port]) == vectorFound, "vector not handed back");
  doorfuzz::end_run();
  return 0;
}
