// Arbitrary bytes as a recording's lines, through everything that reads
// one: the header and event reader, the playback filter and the web view's
// screen. Whatever the file holds, the reader's strings are valid UTF-8,
// the filter lets out no escape but the kinds it allows (so no OSC, DCS or
// query reaches the sysop's terminal), and the screen's cursor stays on
// the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/linux/text/cast_text.h"
#include "tools/cast/cast_read.h"
#include "tools/cast/cast_screen.h"
#include "tools/cast/safe_ansi.h"

static void check(bool holds) {
  if (!holds) __builtin_trap();
}

static bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (n < 0 || i + size_t(n) >= s.size() + (n == 0 ? 1 : 0)) return n == 0;
    for (int k = 1; k <= n; k++)
      if ((static_cast<unsigned char>(s[i + size_t(k)]) & 0xC0) != 0x80) return false;
    i += size_t(n) + 1;
  }
  return true;
}

// Every ESC the filter lets out starts CSI with digits and ';' (or "?25",
// "?7") and a final of its list, or is ESC 7, 8, M, D or E.
static void check_filtered(const std::string &out) {
  for (size_t i = 0; i < out.size(); i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    check(c >= 0x20 || c == 7 || c == 8 || c == 9 || c == 10 || c == 13 || c == 0x1B);
    if (c != 0x1B) continue;
    check(i + 1 < out.size());
    char next = out[i + 1];
    if (next != '[') {
      check(std::string("78MDE").find(next) != std::string::npos);
      continue;
    }
    size_t j = i + 2;
    if (j < out.size() && out[j] == '?') j++;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) j++;
    check(j < out.size() && std::string("ABCDEFGHJKSTdfmsu@PXLMhl").find(out[j]) != std::string::npos);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string all(reinterpret_cast<const char *>(data), size);
  static CastScreen screen;
  cast_screen_reset(screen);
  SafeAnsi filter;
  std::string shown;
  size_t at = 0;
  bool first = true;
  while (at <= all.size()) {
    size_t stop = all.find('\n', at);
    if (stop == std::string::npos) stop = all.size();
    std::string line = all.substr(at, stop - at);
    at = stop + 1;
    if (first) {
      CastHeader header;
      if (cast_read_header(line, header)) check(valid_utf8(header.title));
      first = false;
      // The line as text, escaped and read back whole.
      char escaped[4096];
      cast_text_copy(line.substr(0, 200).c_str(), escaped, sizeof escaped);
      std::string quoted = std::string("\"") + escaped + "\"";
      const char *p = quoted.data();
      std::string back;
      check(cast_read_string(p, quoted.data() + quoted.size(), back));
      check(valid_utf8(back));
      continue;
    }
    CastEvent event;
    if (!cast_read_event(line, event)) {
      event.text = line;  // raw bytes too, as a broken file would give them
    } else {
      check(valid_utf8(event.text));
    }
    safe_ansi_filter(filter, event.text, shown);
    cast_screen_feed(screen, event.text);
    check(screen.cursor >= CAST_COLS && screen.cursor <= CAST_COLS * CAST_ROWS);
    check(screen.saved >= CAST_COLS && screen.saved <= CAST_COLS * CAST_ROWS);
  }
  check_filtered(shown);
  check(cast_screen_frame(screen).size() > 4000);
  return 0;
}
