// A caller's line in UTF-8: what the door sends is CP437 and goes out as the
// characters a CP437 terminal would show; what the caller types comes back
// as the CP437 code of the character where the PC has one. Pure code, no
// system headers, so the tests and the fuzz target link it alone.
#pragma once

#include <cstddef>
#include <cstdint>

enum { UTF8_MAX_FROM_CP437 = 3 };  // every CP437 glyph lies in the BMP

// The UTF-8 form of a character of the BMP (below 0x10000); returns its
// length (1 to 3).
inline size_t utf8_encode(uint32_t cp, uint8_t *out) {
  if (cp < 0x80) {
    out[0] = uint8_t(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = uint8_t(0xC0 | cp >> 6);
    out[1] = uint8_t(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = uint8_t(0xE0 | cp >> 12);
  out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
  out[2] = uint8_t(0x80 | (cp & 0x3F));
  return 3;
}

// The UTF-8 form of one byte the door sends; returns its length (1 to 3).
// NUL, BEL, BS, TAB, LF, CR and ESC go as they are, so control and ANSI
// sequences keep working; every other byte is its CP437 glyph.
size_t utf8_from_cp437(uint8_t byte, uint8_t *out);

// What the caller typed, one byte at a time. A sequence may arrive split
// across reads; the state carries it.
struct Utf8Decoder {
  uint32_t codePoint;  // the bits gathered so far
  uint32_t lowest;     // the smallest code point this length may carry
  uint8_t missing;     // continuation bytes still to come
};

// Feeds one byte: the CP437 code of a finished character, or -1 when the
// byte completes nothing or the character is dropped (malformed, overlong,
// a surrogate, beyond the BMP, or without a CP437 form). A byte that breaks
// off a sequence is taken as the start of what follows.
int utf8_decode(Utf8Decoder &decoder, uint8_t byte);

// What a program writes for a UTF-8 caller: a valid UTF-8 sequence goes out
// as it is, and a byte that is not part of one is taken as CP437 and goes
// out as utf8_from_cp437 gives it, so a UTF-8 program and a CP437 door both
// come out right. A UTF-8 program writes nothing else; CP437 line graphics
// make valid UTF-8 by chance ("═╗" is CD BB, U+037B), so from the first
// byte that is not UTF-8 on, the program is taken to write CP437 and every
// byte is converted. A sequence may arrive split across writes: its first
// bytes are held until it is whole or broken.
struct Utf8Pass {
  uint8_t held[3];
  uint8_t count;     // bytes held
  uint8_t need;      // the whole sequence's length
  bool cp437;        // the program has written a byte that is not UTF-8
};

// The most one byte can send: three held bytes and itself, each as CP437.
enum { UTF8_PASS_MAX = 4 * UTF8_MAX_FROM_CP437 };

// Feeds one byte; returns how many bytes go out (out has UTF8_PASS_MAX).
size_t utf8_pass(Utf8Pass &pass, uint8_t byte, uint8_t *out);
// The held bytes of an unfinished sequence, as CP437: the program has
// stopped in the middle of one, which no UTF-8 program does.
size_t utf8_pass_flush(Utf8Pass &pass, uint8_t *out);

// A whole UTF-8 text as CP437, cut to size - 1 bytes and terminated: each
// character the PC has no glyph for, and each malformed or unfinished
// sequence, is one '?'; control characters are '?' too, so the text is
// safe to show.
void utf8_text_to_cp437(const char *text, char *out, size_t size);
