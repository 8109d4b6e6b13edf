// The filter's states: plain text, after ESC, inside CSI, inside a string
// sequence (OSC, DCS, APC, PM, SOS) which ends at BEL or ESC \, and an ESC
// sequence with intermediates, dropped at its final byte.
#include "tools/cast/safe_ansi.h"

#include <cstring>

enum : uint8_t { TEXT, ESCAPE, CSI, STRING, STRING_ESCAPE, ESCAPE_MORE };
enum : size_t { CSI_MAX = 40 };

// CSI finals that only move the cursor, erase, scroll or set colours.
static bool plain_final(char final) { return final && strchr("ABCDEFGHJKSTdfmsu@PXLM", final); }

static bool digits_only(const std::string &params) {
  for (char c : params)
    if (!(c >= '0' && c <= '9') && c != ';') return false;
  return true;
}

static void end_csi(SafeAnsi &f, char final, std::string &out) {
  const std::string &p = f.sequence;
  bool keep = false;
  if (digits_only(p)) {
    keep = plain_final(final);
  } else if (p.size() > 1 && p[0] == '?' && digits_only(p.substr(1)) && (final == 'h' || final == 'l')) {
    keep = p == "?25" || p == "?7";  // the cursor shown or hidden, autowrap
  }
  if (keep) {
    out += "\x1b[";
    out += p;
    out += final;
    // A BBS caller's terminal homes the cursor on clearing the screen, as
    // the PC's ANSI driver does; a VT-style terminal leaves it where it was.
    if (final == 'J' && p == "2") out += "\x1b[H";
  }
  f.sequence.clear();
  f.state = TEXT;
}

// One code point of the text; its UTF-8 bytes are [from, to).
static void take(SafeAnsi &f, uint32_t cp, const char *from, const char *to, std::string &out) {
  switch (f.state) {
    case TEXT:
      if (cp == 0x1B) {
        f.state = ESCAPE;
      } else if (cp == 7 || cp == 8 || cp == 9 || cp == 10 || cp == 13 ||
                 (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F))) {
        out.append(from, to);
      }
      return;
    case ESCAPE:
      if (cp == '[') {
        f.state = CSI;
        f.sequence.clear();
      } else if (cp == ']' || cp == 'P' || cp == '_' || cp == '^' || cp == 'X') {
        f.state = STRING;
      } else if (cp >= 0x20 && cp <= 0x2F) {
        f.state = ESCAPE_MORE;
      } else {
        if (cp == '7' || cp == '8' || cp == 'M' || cp == 'D' || cp == 'E') {
          out += '\x1b';
          out += char(cp);
        }
        f.state = cp == 0x1B ? ESCAPE : TEXT;
      }
      return;
    case ESCAPE_MORE:
      if (cp < 0x20 || cp > 0x2F) f.state = TEXT;
      return;
    case CSI:
      if (cp >= 0x40 && cp <= 0x7E) {
        end_csi(f, char(cp), out);
      } else if (cp >= 0x20 && cp <= 0x3F && f.sequence.size() < CSI_MAX) {
        f.sequence += char(cp);
      } else {
        // Too long, or broken off by a control or a character: dropped, and
        // an ESC that broke it starts the next sequence.
        f.sequence.clear();
        f.state = cp == 0x1B ? ESCAPE : TEXT;
      }
      return;
    case STRING:
      if (cp == 0x1B) f.state = STRING_ESCAPE;
      else if (cp == 7 || cp == 0x9C) f.state = TEXT;
      return;
    case STRING_ESCAPE:
      f.state = cp == '\\' ? TEXT : STRING;
      return;
  }
}

// The length of the well-formed UTF-8 character at p and its code point;
// 0 for a malformed one (a stray or missing continuation, an overlong
// form, a surrogate, beyond U+10FFFF): only whole, valid characters are
// passed on as they are.
static int decode(const char *p, const char *end, uint32_t &cp) {
  unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || end - p < length) return 0;
  cp = c & (0x7F >> length);
  for (int i = 1; i < length; i++) {
    unsigned char next = static_cast<unsigned char>(p[i]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (next & 0x3F);
  }
  static const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < lowest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

void safe_ansi_filter(SafeAnsi &filter, const std::string &text, std::string &out) {
  static const char replacement[] = "\xEF\xBF\xBD";
  const char *p = text.data(), *end = p + text.size();
  while (p < end) {
    uint32_t cp = 0;
    int length = decode(p, end, cp);
    if (length == 0) {
      take(filter, 0xFFFD, replacement, replacement + 3, out);
      p++;
      continue;
    }
    take(filter, cp, p, p + length, out);
    p += length;
  }
}
