#pragma once

#include <stdint.h>

// A decimal number at text: digits, after one '-' when signed. Outside
// [low, high] it is refused, or brought to the nearer end when capped.
// Returns the first byte after the digits, nullptr when there is no digit or
// the number is refused. What may stand around the number (blanks, a line's
// end, nothing) is the caller's rule. The range must lie within
// +-KIT_NUMBER_BOUND: past it the reading stops growing, so a longer number
// stays out of the range instead of wrapping into it.
inline constexpr int64_t KIT_NUMBER_BOUND = (INT64_MAX - 9) / 10;

inline const char *kit_number(const char *text, bool sign, bool cap, int64_t low, int64_t high,
                              int64_t *value) {
  bool negative = sign && *text == '-';
  if (negative) text++;
  if (*text < '0' || *text > '9') return nullptr;
  int64_t n = 0;
  for (; *text >= '0' && *text <= '9'; text++)
    if (n <= KIT_NUMBER_BOUND) n = n * 10 + (*text - '0');
  if (negative) n = -n;
  if (n < low || n > high) {
    if (!cap) return nullptr;
    n = n < low ? low : high;
  }
  *value = n;
  return text;
}

// The value of a hexadecimal digit of either case, or -1.
inline int kit_hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Plain digits and nothing else, within [low, high]: the strict form of
// options, line settings and the BBSDEV file.
// The value is written only when the text is such a number.
inline bool kit_digits(const char *text, int64_t low, int64_t high, int64_t *value) {
  int64_t n = 0;
  const char *end = kit_number(text, false, false, low, high, &n);
  if (end == nullptr || *end != '\0') return false;
  *value = n;
  return true;
}
