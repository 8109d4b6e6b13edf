#pragma once

#include <stddef.h>
#include <string.h>

// Outside text (a board's drop file, a node's socket, a name from a menu) on
// its way to a terminal, a log or a file another program reads. What may
// not pass differs by where it goes, so the rules are the caller's:
struct KitQuote {
  char control;      // what a C0 control or DEL becomes
  char c1;           // what a C1 control, raw (80-9F) or in UTF-8 (C2 80-9F),
                     // becomes; '\0': it passes as it is
  bool high;         // other bytes from 0x80 up pass; if not, each becomes c1
                     // (which then must not be '\0')
  bool lineEnd;      // the text ends at a '\n'
  size_t limit;      // at most this many bytes are written before the mark
  const char *mark;  // written when some of the text is left out; may be null
  bool trim;         // spaces at the end of what is written are dropped
};

// A raw C1 byte starts an escape on a terminal that takes 8-bit controls;
// C2 80-9F is the same control on a UTF-8 terminal.
inline bool kit_quote_c1(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// Writes at most fromLen bytes of from, up to a NUL (or a line end), into to
// by the rules, always ending in a NUL when size > 0; room for the mark is
// kept, so a text cut short by the buffer is marked as one cut by the limit.
// to may be from: nothing is written ahead of what has been read. Returns
// the length written.
inline size_t kit_quote(char *to, size_t size, const char *from, size_t fromLen,
                        const KitQuote &rules) {
  if (size == 0) return 0;
  size_t markLength = rules.mark ? strlen(rules.mark) : 0;
  size_t n = 0, i = 0;
  auto ends = [&](size_t at) {
    return at >= fromLen || from[at] == '\0' || (rules.lineEnd && from[at] == '\n');
  };
  for (; !ends(i) && n < rules.limit && n + markLength + 1 < size; i++) {
    unsigned char c = (unsigned char)from[i];
    if (c < 0x20 || c == 0x7F) {
      to[n++] = rules.control;
    } else if (c < 0x80) {
      to[n++] = char(c);
    } else if (!rules.high) {
      to[n++] = rules.c1;
    } else if (rules.c1 && kit_quote_c1(c)) {
      to[n++] = rules.c1;
    } else if (rules.c1 && c == 0xC2 && !ends(i + 1) &&
               kit_quote_c1((unsigned char)from[i + 1])) {
      to[n++] = rules.c1;
      i++;
    } else {
      to[n++] = char(c);
    }
  }
  if (rules.trim)
    while (n > 0 && to[n - 1] == ' ') n--;
  if (markLength > 0 && !ends(i) && n + markLength < size) {
    memcpy(to + n, rules.mark, markLength);
    n += markLength;
  }
  to[n] = '\0';
  return n;
}

// The rules of each kind of place outside text goes to.

// The sysop's terminal or the call log: a control shows as a space, so a
// name keeps its shape; a C1 as '?'; code-page letters pass.
inline constexpr KitQuote KIT_QUOTE_SHOWN{' ', '?', true, false, size_t(-1), nullptr, true};
// A line of a drop file in a message to the sysop: every byte that is not
// text shows as '?', and a long line is cut at 40 bytes.
inline constexpr KitQuote KIT_QUOTE_DROP_LINE{'?', '?', true, true, 40, "...", false};
// A value of the BBSDEV file in a reason: printable ASCII only, 24 bytes.
inline constexpr KitQuote KIT_QUOTE_VALUE{'?', '?', false, false, 24, "...", false};
// A field written into a drop file for a DOS program: a control would end
// or split the line; every byte from 0x80 is a code-page letter there.
inline constexpr KitQuote KIT_QUOTE_DOS_FIELD{'?', '\0', true, false, size_t(-1), nullptr, false};
