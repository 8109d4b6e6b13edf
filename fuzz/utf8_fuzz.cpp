// Arbitrary bytes from a UTF-8 caller through the line's decoder. Whatever
// arrives: every result is a CP437 code or nothing, no more codes come out
// than bytes went in, cutting the input anywhere gives the same codes (a
// sequence split across reads is joined), the decoder is never stuck (a Q
// after anything is a Q), and every code above 7Fh goes back out as UTF-8
// that decodes to the same code. A program's bytes through the pass that a
// UTF-8 line gives them: what goes out is always whole, valid UTF-8, and is
// the program's bytes themselves when those were valid UTF-8. The same
// bytes as a telnet caller's stream, through the line's filter and then the
// telnet library, as the door reads them: cutting the stream anywhere gives
// the same bytes, the filter adds at most one byte a piece, and the library
// never sees a subnegotiation the door did not ask for, nor ever switches
// compression on.
#include <cstddef>
#include <cstdint>
#include <string>

#include <libtelnet.h>

#include "host/linux/line/stream/telnet_filter.h"
#include "host/linux/text/utf8.h"

static void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Whole, valid UTF-8: the forms the pass lets through.
static bool valid_utf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char b = text[i];
    size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3
             : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    unsigned char second = text[i + (n > 1 ? 1 : 0)];
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) ||
        (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F))
      return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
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

static std::string sort(TelnetFilter &filter, const uint8_t *data, size_t size) {
  std::string out(size + TELNET_FILTER_GROWTH, '\0');
  size_t n = telnet_filter(filter, data, size, reinterpret_cast<uint8_t *>(out.data()));
  check(n <= size + TELNET_FILTER_GROWTH);
  out.resize(n);
  return out;
}

static const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0},
};

static void on_event(telnet_t *, telnet_event_t *event, void *) {
  if (event->type == TELNET_EV_COMPRESS) check(false);
  if (event->type == TELNET_EV_SUBNEGOTIATION) check(telnet_filter_allows(event->sub.telopt));
}

// The telnet half: the stream cut where the utf8 half cuts it.
static void telnet_checks(const uint8_t *data, size_t size, size_t cut) {
  TelnetFilter whole{};
  std::string sorted = sort(whole, data, size);
  TelnetFilter split{};
  std::string pieces = sort(split, data, cut);
  pieces += sort(split, data + cut, size - cut);
  check(pieces == sorted);

  telnet_t *telnet = telnet_init(options, on_event, 0, nullptr);
  if (telnet == nullptr) return;
  telnet_recv(telnet, sorted.data(), sorted.size());
  telnet_free(telnet);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t cut = data[0] % size;  // the first byte says where the read splits
  data++;
  size--;
  if (cut > size) cut = size;

  telnet_checks(data, size, cut);

  Utf8Decoder whole{};
  std::string codes = decode(whole, data, size);
  check(codes.size() <= size);

  Utf8Decoder split{};
  std::string pieces = decode(split, data, cut);
  pieces += decode(split, data + cut, size - cut);
  check(pieces == codes);

  const uint8_t q = 'Q';
  check(utf8_decode(whole, q) == 'Q');

  Utf8Pass pass{};
  std::string passed;
  uint8_t out[UTF8_PASS_MAX];
  for (size_t i = 0; i < size; i++) {
    size_t n = utf8_pass(pass, data[i], out);
    check(n <= UTF8_PASS_MAX);
    passed.append(reinterpret_cast<const char *>(out), n);
  }
  passed.append(reinterpret_cast<const char *>(out), utf8_pass_flush(pass, out));
  check(valid_utf8(passed));
  std::string given(reinterpret_cast<const char *>(data), size);
  bool plain = true;  // no control byte that the door shows as a glyph
  for (unsigned char b : given) plain = plain && (b >= 0x20 || b == '\r' || b == '\n') && b != 0x7F;
  if (plain && valid_utf8(given)) check(passed == given);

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
