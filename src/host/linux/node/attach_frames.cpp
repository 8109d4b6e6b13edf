// What a node's door sends its watchers, taken apart one frame at a time:
// shared by `pellora --attach` and the web view, so both read the page (or
// a program's wider screen), the bell and the door's lines alike.
#include <cstdio>
#include <cstring>

#include "host/linux/node/attach_socket.h"
#include "host/linux/node/safe_text.h"

void attach_info_parse(const char *text, AttachInfo *info) {
  struct Field {
    char *to;
    size_t size;
  } fields[] = {{info->node, sizeof info->node},          {info->caller, sizeof info->caller},
                {info->menu, sizeof info->menu},          {info->minutesOn, sizeof info->minutesOn},
                {info->idle, sizeof info->idle},          {info->line, sizeof info->line},
                {info->size, sizeof info->size},          {info->minutesLeft, sizeof info->minutesLeft},
                {info->doing, sizeof info->doing},        {info->encoding, sizeof info->encoding},
                {info->keyboard, sizeof info->keyboard},  {info->watchers, sizeof info->watchers}};
  const char *rest = text;
  for (Field &f : fields) {
    const char *tab = rest ? strchr(rest, '\t') : nullptr;
    size_t length = rest ? (tab ? size_t(tab - rest) : strlen(rest)) : 0;
    if (rest && length > 0)
      safe_text_copy(f.to, f.size, rest, length);
    else
      snprintf(f.to, f.size, "-");
    rest = tab ? tab + 1 : nullptr;
  }
}

size_t attach_frame_next(const uint8_t *data, size_t n, AttachFrame *frame) {
  if (n == 0) return 0;
  frame->kind = char(data[0]);
  if (data[0] == 'P') {
    if (n < ATTACH_PAGE_FRAME) return 0;
    frame->row = data[1] == 255 ? -1 : data[1];
    frame->col = data[2] == 255 ? -1 : data[2];
    frame->cols = 80;
    frame->rows = 25;
    frame->cells = data + 3;
    return ATTACH_PAGE_FRAME;
  }
  if (data[0] == 'W') {
    if (n < ATTACH_WIDE_HEAD) return 0;
    auto word = [&](int at) { return data[at] << 8 | data[at + 1]; };
    int cols = word(1), rows = word(3), row = word(5), col = word(7);
    if (cols < 1 || cols > ATTACH_WIDE_COLS_MAX || rows < 1 || rows > ATTACH_WIDE_ROWS_MAX) {
      frame->kind = 0;  // no door sends such a screen: out of step
      return n;
    }
    size_t length = ATTACH_WIDE_HEAD + 2 * size_t(cols) * size_t(rows);
    if (n < length) return 0;
    frame->cols = cols;
    frame->rows = rows;
    frame->row = row < rows ? row : -1;
    frame->col = col < cols && row < rows ? col : -1;
    if (frame->col < 0) frame->row = -1;
    frame->cells = data + ATTACH_WIDE_HEAD;
    return length;
  }
  if (data[0] == 'B') return 1;
  if (data[0] == 'M' || data[0] == 'I') {
    const void *end = memchr(data, '\n', n);
    if (end == nullptr) {
      if (n <= ATTACH_TEXT_MAX) return 0;
      frame->kind = 0;  // no line of the door's is this long: skip it
      return n;
    }
    size_t length = size_t(static_cast<const uint8_t *>(end) - data);
    // An 'M' line is shown to the sysop as it stands: whatever sent it, it
    // carries no control byte. An 'I' line's tabs part its fields.
    if (data[0] == 'M')
      safe_text_copy(frame->text, sizeof frame->text, reinterpret_cast<const char *>(data + 1),
                     length - 1);
    else
      snprintf(frame->text, sizeof frame->text, "%.*s", int(length - 1),
               reinterpret_cast<const char *>(data + 1));
    return length + 1;
  }
  frame->kind = 0;  // out of step: what is held is dropped
  return n;
}
