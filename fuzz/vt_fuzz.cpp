// Arbitrary program output through the terminal model of a program's
// screen. Whatever arrives: the screen keeps its size and the cursor stays
// on it (or is hidden), cutting the output anywhere gives the same screen
// (a sequence or character split across reads is joined), a resize in
// between leaves a model that still holds, and the model is never stuck:
// CAN, then ST, then a reset, always give a blank screen with the cursor
// home.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/linux/vt/vt.h"

static void check(bool holds) {
  if (!holds) __builtin_trap();
}

static void check_view(int cols, int rows) {
  VtView v = vt_view();
  check(v.cols == cols && v.rows == rows);
  check((v.cursorRow == -1 && v.cursorCol == -1) ||
        (v.cursorRow >= 0 && v.cursorRow < rows && v.cursorCol >= 0 && v.cursorCol < cols));
}

static uint16_t whole[VT_COLS_MAX * VT_ROWS_MAX];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int cols = 1 + data[0] % 140, rows = 1 + data[1] % 60;
  bool utf8 = data[2] & 1;
  size_t cut = data[3] % (size - 3);
  data += 4;
  size -= 4;
  if (cut > size) cut = size;

  vt_reset(cols, rows, utf8);
  vt_feed(data, size);
  check_view(cols, rows);
  VtView v = vt_view();
  size_t cells = size_t(cols) * size_t(rows);
  memcpy(whole, v.cells, cells * sizeof *whole);
  int row = v.cursorRow, col = v.cursorCol;

  vt_reset(cols, rows, utf8);
  vt_feed(data, cut);
  check_view(cols, rows);
  vt_feed(data + cut, size - cut);
  v = vt_view();
  check(memcmp(whole, v.cells, cells * sizeof *whole) == 0);
  check(v.cursorRow == row && v.cursorCol == col);

  int newCols = 1 + (cols * 7 + int(cut)) % 140, newRows = 1 + (rows * 5 + int(cut)) % 60;
  vt_reset(cols, rows, utf8);
  vt_feed(data, cut);
  vt_resize(newCols, newRows);
  check_view(newCols, newRows);
  vt_feed(data + cut, size - cut);
  check_view(newCols, newRows);

  static const uint8_t unstick[] = {0x18, 0x1B, '\\', 0x1B, 'c'};
  vt_feed(unstick, sizeof unstick);
  v = vt_view();
  check(v.cursorRow == 0 && v.cursorCol == 0);
  for (int i = 0; i < newCols * newRows; i++) check(v.cells[i] == 0x0720);
  return 0;
}
