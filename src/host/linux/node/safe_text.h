// Text from outside the door (a drop file's names, a node's socket) on its
// way to the sysop's terminal or the call log: no byte of it may move the
// cursor, retitle the window or start an escape sequence there.
#pragma once

#include <cstddef>

#include "kit/quote.h"

// Copies at most fromLen bytes of from (up to a NUL) into to: C0 controls
// and DEL become spaces, C1 controls, raw (0x80-0x9F) or in UTF-8 (C2 80 -
// C2 9F), become '?'. Trailing spaces are dropped. to always ends in a NUL.
inline void safe_text_copy(char *to, size_t size, const char *from,
                           size_t fromLen = size_t(-1)) {
  kit_quote(to, size, from, fromLen, KIT_QUOTE_SHOWN);
}
