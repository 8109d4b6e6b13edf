// CP437 to UTF-8 for a caller's terminal and back, from the same table the
// local screen draws with.
#include "host/linux/line/utf8.h"

#include "host/linux/screen/screen.h"

static bool passes_as_control(uint8_t byte) {
  switch (byte) {
    case 0x00: case 0x07: case 0x08: case 0x09:
    case 0x0A: case 0x0D: case 0x1B:
      return true;
    default:
      return false;
  }
}

size_t utf8_from_cp437(uint8_t byte, uint8_t *out) {
  if (passes_as_control(byte) || (byte >= 0x20 && byte < 0x7F)) {
    out[0] = byte;
    return 1;
  }
  return utf8_encode(cp437Unicode[byte], out);
}

// The CP437 code of a whole character, -1 for none.
static int decoded(uint32_t cp) {
  if (cp < 0x80) return int(cp);  // keys and controls as typed
  return cp437_from_unicode(cp);
}

int utf8_decode(Utf8Decoder &d, uint8_t byte) {
  if (d.missing > 0) {
    if ((byte & 0xC0) == 0x80) {
      d.codePoint = d.codePoint << 6 | (byte & 0x3F);
      if (--d.missing > 0) return -1;
      // Overlong forms and UTF-16 surrogates are not characters.
      if (d.codePoint < d.lowest || (d.codePoint >= 0xD800 && d.codePoint < 0xE000))
        return -1;
      return decoded(d.codePoint);
    }
    d.missing = 0;  // cut short: this byte starts afresh
  }
  if (byte < 0x80) return byte;
  if (byte >= 0xC2 && byte < 0xE0) {
    d = Utf8Decoder{byte & 0x1Fu, 0x80, 1};
  } else if (byte >= 0xE0 && byte < 0xF0) {
    d = Utf8Decoder{byte & 0x0Fu, 0x800, 2};
  } else if (byte >= 0xF0 && byte < 0xF5) {
    // Beyond the BMP: nothing in CP437. Gather it so that its
    // continuation bytes are not taken for anything, then drop it.
    d = Utf8Decoder{0, 0x110000, 3};
  }
  // C0, C1 (overlong leads), F5..FF and lone continuation bytes: dropped.
  return -1;
}

void utf8_text_to_cp437(const char *text, char *out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  auto put = [&](int c) {
    if (n + 1 < size) out[n++] = c < 0x20 || c == 0x7F ? '?' : char(c);
  };
  Utf8Decoder decoder{};
  for (; *text; text++) {
    uint8_t byte = uint8_t(*text);
    if (decoder.missing > 0 && (byte & 0xC0) != 0x80) put('?');  // cut short
    int code = utf8_decode(decoder, byte);
    if (code >= 0)
      put(code);
    else if (decoder.missing == 0)
      put('?');  // no glyph, or a byte that starts nothing
  }
  if (decoder.missing > 0) put('?');
  out[n] = '\0';
}
