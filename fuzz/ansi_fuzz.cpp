// Arbitrary bytes through the console's writers, the status row and the
// cursor operations. Whatever arrives, the cursor stays on a cell of rows
// 1 to 24 (or the pending-scroll position), the interpreter's parameter
// index stays inside its eight words, and only status_write touches row 0.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../tests/support/door_state.h"
#include "console/console.h"
#include "machine/video.h"

static void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Takes up to 40 bytes as a zero-terminated string.
static size_t take_text(const uint8_t *data, size_t size, char *text) {
  size_t n = size < 40 ? size : 40;
  memcpy(text, data, n);
  text[n] = 0;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  door_power_on();
  uint16_t statusRow[VIDEO_COLS];
  memcpy(statusRow, video_page, sizeof statusRow);
  char text[41];
  size_t at = 0;
  while (at < size) {
    uint8_t op = data[at++];
    size_t left = size - at;
    switch (op & 7) {
      case 0:
      case 1:
      case 2:  // most input goes through the string writer
        at += take_text(data + at, left, text);
        con_puts(text);
        break;
      case 3:
        if (left > 0) con_putc(data[at++]);
        break;
      case 4:
        if (left > 0) {
          int column = int8_t(data[at++]);
          at += take_text(data + at, size - at, text);
          status_write(column, text);
          memcpy(statusRow, video_page, sizeof statusRow);
        }
        break;
      case 5:
        if (left > 1) {
          con_set_cursor(int8_t(data[at]) * 3, int8_t(data[at + 1]));
          at += 2;
        }
        break;
      case 6:
        check(strlen(con_capture_line()) <= 79);
        break;
      case 7:
        // Any row and column the console's entry takes, then a character.
        if (left > 1) {
          con_set_cursor(int16_t(data[at] | data[at + 1] << 8), int8_t(data[at + 1]));
          at += 2;
          con_putc('*');
        }
        break;
    }
    check(cursorOffset >= 160 && cursorOffset <= 4000);
    check(cursorOffset % 2 == 0);
    check(ansiParamIndex <= 7);
    check(memcmp(statusRow, video_page, sizeof statusRow) == 0);
  }
  return 0;
}
