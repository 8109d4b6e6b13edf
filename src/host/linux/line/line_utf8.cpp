// The door's bytes to a UTF-8 caller: each goes out as its UTF-8 form. On a
// telnet line too: UTF-8 never holds the byte telnet escapes, so telnet
// would hand the form back unchanged.
#include <cstddef>

#include "host/linux/line/line.h"

void host_text_from_utf8(const char *text, char *out, size_t size) {
  utf8_text_to_cp437(text, out, size);
}

void line_utf8_send(Line &line, uint8_t byte) {
  uint8_t form[UTF8_MAX_FROM_CP437];
  size_t n = utf8_from_cp437(byte, form);
  line_append_output(line, form, n);
}
