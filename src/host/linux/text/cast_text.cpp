// JSON string escaping with UTF-8 validation, one byte at a time.
#include "host/linux/text/cast_text.h"

#include <cstring>

static const char hexDigits[] = "0123456789abcdef";

static size_t put_escaped_ascii(uint8_t byte, char *out) {
  switch (byte) {
    case '"': out[0] = '\\'; out[1] = '"'; return 2;
    case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
    case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
    case '\r': out[0] = '\\'; out[1] = 'r'; return 2;
    case '\t': out[0] = '\\'; out[1] = 't'; return 2;
    case '\b': out[0] = '\\'; out[1] = 'b'; return 2;
    default: break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    memcpy(out, "\\u00", 4);
    out[4] = hexDigits[byte >> 4];
    out[5] = hexDigits[byte & 15];
    return 6;
  }
  out[0] = char(byte);
  return 1;
}

static size_t put_replacement(char *out) {
  memcpy(out, "\xEF\xBF\xBD", 3);
  return 3;
}

// Whether the held bytes so far can still begin a well-formed sequence:
// no overlong form, no surrogate, nothing beyond U+10FFFF.
static bool prefix_ok(const CastUtf8 &s) {
  if (s.count < 2) return true;
  uint8_t first = s.held[0], second = s.held[1];
  if (first == 0xE0 && second < 0xA0) return false;
  if (first == 0xED && second >= 0xA0) return false;
  if (first == 0xF0 && second < 0x90) return false;
  if (first == 0xF4 && second >= 0x90) return false;
  return true;
}

size_t cast_text_finish(CastUtf8 &state, char *out) {
  if (state.count == 0) return 0;
  state.count = 0;
  return put_replacement(out);
}

size_t cast_text_utf8(CastUtf8 &state, uint8_t byte, char *out) {
  size_t n = 0;
  if (state.count > 0) {
    if ((byte & 0xC0) == 0x80) {
      state.held[state.count++] = byte;
      if (!prefix_ok(state)) {
        // The part before the byte is one U+FFFD; the byte, a continuation
        // of nothing, another.
        state.count = 0;
        size_t n = put_replacement(out);
        return n + put_replacement(out + n);
      }
      if (state.count < state.need) return 0;
      memcpy(out, state.held, state.count);
      n = state.count;
      state.count = 0;
      return n;
    }
    n = cast_text_finish(state, out);  // broken off: the byte starts afresh
  }
  if (byte < 0x80) return n + put_escaped_ascii(byte, out + n);
  uint8_t need = byte >= 0xC2 && byte <= 0xDF   ? 2
                 : byte >= 0xE0 && byte <= 0xEF ? 3
                 : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                : 0;
  if (need == 0) return n + put_replacement(out + n);
  state.held[0] = byte;
  state.count = 1;
  state.need = need;
  return n;
}

size_t cast_text_copy(const char *text, char *out, size_t size) {
  if (size == 0) return 0;
  CastUtf8 state{};
  size_t used = 0;
  char piece[CAST_TEXT_MAX_PER_BYTE];
  for (const char *p = text;; p++) {
    size_t n = *p ? cast_text_utf8(state, uint8_t(*p), piece) : cast_text_finish(state, piece);
    if (used + n + 1 > size) break;
    memcpy(out + used, piece, n);
    used += n;
    if (*p == 0) break;
  }
  out[used] = 0;
  return used;
}
