// CP437 to UTF-8 for a caller's terminal and back, from the same table the
// local screen draws with.
#include "host/linux/text/utf8.h"

#include "host/linux/text/cp437.h"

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

// The range the second byte of a sequence must lie in, which rules out
// overlong forms, surrogates and code points past U+10FFFF; the length of
// the sequence a lead byte starts, 0 for a byte that starts none.
static size_t sequence_length(uint8_t lead, uint8_t *low, uint8_t *high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *low = 0xA0;
    if (lead == 0xED) *high = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) *low = 0x90;
    if (lead == 0xF4) *high = 0x8F;
    return 4;
  }
  return 0;
}

size_t utf8_pass_flush(Utf8Pass &pass, uint8_t *out) {
  size_t n = 0;
  if (pass.count > 0) pass.cp437 = true;
  for (uint8_t i = 0; i < pass.count; i++) n += utf8_from_cp437(pass.held[i], out + n);
  pass.count = 0;
  return n;
}

size_t utf8_pass(Utf8Pass &pass, uint8_t byte, uint8_t *out) {
  if (pass.cp437) return utf8_from_cp437(byte, out);
  size_t n = 0;
  if (pass.count > 0) {
    uint8_t low = 0x80, high = 0xBF;
    if (pass.count == 1) sequence_length(pass.held[0], &low, &high);
    if (byte >= low && byte <= high) {
      if (pass.count + 1 < pass.need) {
        pass.held[pass.count++] = byte;
        return 0;
      }
      for (uint8_t i = 0; i < pass.count; i++) out[n++] = pass.held[i];
      out[n++] = byte;
      pass.count = 0;
      return n;
    }
    n = utf8_pass_flush(pass, out);  // broken off: what came so far was CP437
    return n + utf8_from_cp437(byte, out + n);
  }
  uint8_t low, high;
  size_t length = sequence_length(byte, &low, &high);
  if (length > 0) {
    pass.held[0] = byte;
    pass.count = 1;
    pass.need = uint8_t(length);
    return n;
  }
  if (byte >= 0x80) pass.cp437 = true;  // a byte no UTF-8 text starts with
  return n + utf8_from_cp437(byte, out + n);
}
