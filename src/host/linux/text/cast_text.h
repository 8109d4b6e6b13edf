// Text inside a recording's JSON strings: what the caller was sent, as
// UTF-8, with every quote, backslash and control character escaped and
// every malformed sequence written as U+FFFD. Pure code, no system
// headers: the recorder, its tests and the fuzz target link it alone.
#pragma once

#include <cstddef>
#include <cstdint>

// The most one input byte can add to an escaped string: a malformed
// sequence held back and then replaced (3 bytes each for up to 3 held
// bytes) before the byte itself is escaped as \u00XX.
enum : size_t { CAST_TEXT_MAX_PER_BYTE = 16 };

// A UTF-8 sequence may be split between two sends; the part already seen
// waits here for the rest.
struct CastUtf8 {
  uint8_t held[4];
  uint8_t count;  // bytes held
  uint8_t need;   // bytes the sequence has in all
};

// Appends the JSON form of one byte of UTF-8 text to out; returns the
// bytes written. A byte that breaks a sequence off writes U+FFFD for the
// broken part and is then taken on its own.
size_t cast_text_utf8(CastUtf8 &state, uint8_t byte, char *out);
// What a sequence left unfinished at the end of the text becomes: U+FFFD
// for it, or nothing.
size_t cast_text_finish(CastUtf8 &state, char *out);
// A whole NUL-terminated UTF-8 text, escaped, cut so that out (of size)
// always ends in a NUL and never in half an escape; returns the length.
size_t cast_text_copy(const char *text, char *out, size_t size);
