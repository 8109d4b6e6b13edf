// The cursor-position reports a terminal sends when asked (ESC[6n), ESC [
// row ; column R, taken out of what the caller typed. Pure code, so the
// tests take it alone.
#pragma once

#include <cstddef>
#include <cstdint>

struct CursorReport {
  int row, col;
};

// Takes every whole report out of bytes[0..n), in order, into reports (at
// most max; more are taken out and not kept), and closes up what is left;
// returns the new length. *found counts the reports taken. A report cut
// short at the end stays, for the rest to come.
size_t cursor_reports_take(uint8_t *bytes, size_t n, CursorReport *reports, size_t max,
                           size_t *found);
