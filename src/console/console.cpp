// Placeholder: replaced when this subsystem lands.
#include "console/console.h"
#include "machine/video.h"
uint16_t cursorOffset = 160;
uint8_t textAttr = 0x07;
uint8_t statusAttr = 0x30;
uint8_t scrollTop = 1;
char capturedLine[80];
void con_puts(const char *text) { while (*text) con_putc((unsigned char)*text++); }
void con_putc(int ch) {
  if (cursorOffset >= 4000) cursorOffset = 160;
  video_page[cursorOffset / 2] = uint16_t((ch & 0xFF) | textAttr << 8);
  cursorOffset += 2;
}
void con_scroll() {}
void status_write(int, const char *) {}
void status_clear() {}
int con_cursor_col() { return (cursorOffset % 160) / 2; }
int con_cursor_row() { return cursorOffset / 160; }
void con_set_cursor(int column, int row) { cursorOffset = uint16_t(row * 160 + column * 2); }
const char *con_capture_line() { capturedLine[0] = 0; return capturedLine; }
void con_set_text_attr(int, int) {}
void con_set_status_attr(int, int) {}
