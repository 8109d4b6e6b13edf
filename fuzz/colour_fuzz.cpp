// Arbitrary bytes through the colour-code translator, for callers with and
// without ANSI, with the serial driver sending to the test machine's line.
// Whatever arrives, the remembered code keeps its "@X", its terminator and
// so its five bytes, the state stays 0 to 3, and once the translator is back
// in plain text no colour sequence it began is left open on the caller's
// terminal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/console.h"
#include "display/display.h"
#include "host/test/test_host.h"
#include "../tests/support/door_state.h"
#include "io/io.h"
#include "machine/cpu.h"
#include "machine/uart.h"
#include "serial/com.h"
#include "session/session.h"

static void check(bool holds) {
  if (!holds) __builtin_trap();
}

static void reset_door(bool ansi) {
  door_power_on();
  check(door_remote_call(ansi));
}

static const std::string &caller() {
  while (com_view().txCount != 0 || uart_registers(0).lsr != (UART_LSR_THRE | UART_LSR_TEMT))
    cpu_idle();
  return testhost::caller_output(0);
}

// With no ESC in the input every ESC on the line is the translator's own:
// in plain text the last background piece must have been closed by its
// foreground tail.
static void check_closed() {
  const std::string &out = caller();
  size_t piece = out.rfind("\x1b[0;4");
  if (piece == std::string::npos) return;
  size_t tail = piece + 7;
  if (out.compare(tail, 2, "1;") == 0) tail += 2;
  check(out.size() >= tail + 3 && out[tail] == '3' && out[tail + 2] == 'm');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  bool ansi = flags & 1;
  bool ownEscapes = flags & 2;  // the input's ESC bytes are taken out
  reset_door(ansi);
  char text[33];
  size_t at = 1;
  while (at < size) {
    uint8_t op = data[at++];
    size_t n = size - at;
    if (op & 1) {
      if (n > 32) n = 32;
      size_t len = 0;
      for (size_t i = 0; i < n; i++) {
        uint8_t b = data[at + i];
        if (ownEscapes && b == 0x1b) b = '.';
        text[len++] = char(b);
      }
      text[len] = 0;
      at += n;
      colour_puts(text);
    } else if (n > 0) {
      int ch = data[at++];
      if (ownEscapes && ch == 0x1b) ch = '.';
      colour_putc(ch);
    }
    check(colourState <= 3);
    check(CurrentColourCode[0] == '@' && CurrentColourCode[1] == 'X' &&
          CurrentColourCode[4] == '\0');
    check(colourBlink <= 1);
    check(hangUp == 0);
    if (ownEscapes && colourState == 0) check_closed();
    if (!ansi) check(caller().find('\x1b') == std::string::npos || !ownEscapes);
  }
  com_remove();
  return 0;
}
