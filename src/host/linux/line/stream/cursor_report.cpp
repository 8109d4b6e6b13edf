// Finding cursor-position reports among a caller's keys.
#include "host/linux/line/stream/cursor_report.h"

// The length of the report at bytes[0..n), 0 for none there; *report is
// what it says.
static size_t report_at(const uint8_t *bytes, size_t n, CursorReport *report) {
  if (n < 2 || bytes[0] != 0x1B || bytes[1] != '[') return 0;
  int value[2] = {0, 0};
  int which = 0, digits = 0;
  for (size_t i = 2; i < n; i++) {
    uint8_t b = bytes[i];
    if (b >= '0' && b <= '9') {
      if (++digits > 5) return 0;
      value[which] = value[which] * 10 + (b - '0');
    } else if (b == ';' && which == 0 && digits > 0) {
      which = 1;
      digits = 0;
    } else if (b == 'R' && which == 1 && digits > 0) {
      *report = CursorReport{value[0], value[1]};
      return i + 1;
    } else {
      return 0;
    }
  }
  return 0;  // cut short
}

size_t cursor_reports_take(uint8_t *bytes, size_t n, CursorReport *reports, size_t max,
                           size_t *found) {
  size_t kept = 0;
  for (size_t i = 0; i < n;) {
    CursorReport report{};
    size_t length = report_at(bytes + i, n - i, &report);
    if (length > 0) {
      if (*found < max) reports[*found] = report;
      ++*found;
      i += length;
    } else {
      bytes[kept++] = bytes[i++];
    }
  }
  return kept;
}
