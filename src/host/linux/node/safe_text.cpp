// The one filter for outside text shown to the sysop or logged.
#include "host/linux/node/safe_text.h"

void safe_text_copy(char *to, size_t size, const char *from, size_t fromLen) {
  if (size == 0) return;
  size_t n = 0;
  for (size_t i = 0; i < fromLen && from[i] && n + 1 < size; i++) {
    unsigned char c = (unsigned char)from[i];
    if (c < 0x20 || c == 0x7F) {
      to[n++] = ' ';
    } else if (c >= 0x80 && c <= 0x9F) {
      to[n++] = '?';
    } else if (c == 0xC2 && i + 1 < fromLen && (unsigned char)from[i + 1] >= 0x80 &&
               (unsigned char)from[i + 1] <= 0x9F) {
      to[n++] = '?';
      i++;
    } else {
      to[n++] = char(c);
    }
  }
  to[n] = 0;
  while (n > 0 && to[n - 1] == ' ') to[--n] = 0;
}
