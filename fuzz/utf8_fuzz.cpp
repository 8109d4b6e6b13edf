// Arbitrary bytes from a UTF-8 caller through the line's decoder. Whatever
// arrives: every result is a CP437 code or nothing, no more codes come out
// than bytes went in, cutting the input anywhere gives the same codes (a
// sequence split across reads is joined), the decoder is never stuck (a Q
// after anything is a Q), and every code above 7Fh goes back out as UTF-8
// that decodes to the same code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/linux/line/utf8.h"

static void check(bool holds) {
  if (!holds) __builtin_trap();
}

static std::string decode(Utf8Decoder &d, const uint8_t *data, size_t size) {
  std::string codes;
  for (size_t i = 0; i < size; i++) {
    int code = utf8_decode(d, data[i]);
    check(code >= -1 && code <= 255);
    if (code >= 0) codes += char(code);
  }
  return codes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t cut = data[0] % size;  // the first byte says where the read splits
  data++;
  size--;
  if (cut > size) cut = size;

  Utf8Decoder whole{};
  std::string codes = decode(whole, data, size);
  check(codes.size() <= size);

  Utf8Decoder split{};
  std::string pieces = decode(split, data, cut);
  pieces += decode(split, data + cut, size - cut);
  check(pieces == codes);

  const uint8_t q = 'Q';
  check(utf8_decode(whole, q) == 'Q');

  for (unsigned char code : codes) {
    if (code < 0x80) continue;
    uint8_t form[UTF8_MAX_FROM_CP437];
    size_t n = utf8_from_cp437(code, form);
    Utf8Decoder again{};
    std::string back = decode(again, form, n);
    check(back.size() == 1 && (unsigned char)back[0] == code);
  }
  return 0;
}
