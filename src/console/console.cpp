// The door's own local screen: characters and attributes stored straight
// into the colour text page, a status row on top that ordinary output never
// touches, and the 24 rows below it that scroll.
#include "console/console.h"

#include "machine/video.h"

uint16_t cursorOffset = CON_HOME;
uint8_t textAttr = 0x07;
uint8_t statusAttr = 0x30;
uint8_t scrollTop = 1;
char capturedLine[80];

enum : uint16_t { ROW_BYTES = 2 * VIDEO_COLS };

// cursorOffset is a shared variable that other code may set directly; this
// keeps every cell the writers touch inside rows 1 to 24 whatever it holds.
void con_keep_cursor() {
  if (cursorOffset < CON_HOME) cursorOffset = CON_HOME;
  if (cursorOffset > CON_PENDING) cursorOffset = CON_PENDING;
  cursorOffset &= uint16_t(~1u);
}

// A scrollTop of 0 would carry the status row away with the text.
void con_scroll() { bios_scroll_up(1, textAttr, scrollTop < 1 ? 1 : scrollTop, 0, 24, 79); }

static void con_draw(uint8_t ch) {
  if (cursorOffset >= CON_PENDING) {
    con_scroll();
    cursorOffset -= ROW_BYTES;
  }
  video_page[cursorOffset / 2] = uint16_t(ch | textAttr << 8);
  cursorOffset += 2;
}

static void con_write_byte(uint8_t ch) {
  if (ansi_feed(ch)) return;
  con_keep_cursor();
  switch (ch) {
    case 0x07:
      bios_teletype(0x07);
      return;
    case 0x0A:
      cursorOffset += ROW_BYTES;
      if (cursorOffset >= CON_PENDING) {
        cursorOffset -= ROW_BYTES;
        con_scroll();
      }
      return;
    case 0x0C:
      con_clear_window();
      cursorOffset = CON_HOME;
      return;
    case 0x0D:
      cursorOffset = uint16_t(cursorOffset / ROW_BYTES * ROW_BYTES);
      return;
    default:
      con_draw(ch);
  }
}

void con_clear_window() {
  uint16_t blank = uint16_t(0x20 | textAttr << 8);
  for (int cell = VIDEO_COLS; cell < VIDEO_CELLS; cell++) video_page[cell] = blank;
}

void con_putc(int ch) { con_write_byte(uint8_t(ch)); }

void con_puts(const char *text) {
  while (*text) con_write_byte(uint8_t(*text++));
}

void status_write(int column, const char *text) {
  for (; *text && column < VIDEO_COLS; text++, column++) {
    if (column >= 0) video_page[column] = uint16_t(uint8_t(*text) | statusAttr << 8);
  }
}

void status_clear() {
  for (int column = 0; column < VIDEO_COLS; column++)
    video_page[column] = uint16_t(0x20 | statusAttr << 8);
}

int con_cursor_col() { return (cursorOffset % ROW_BYTES) / 2; }

int con_cursor_row() { return cursorOffset / ROW_BYTES; }

void con_set_cursor(int column, int row) {
  cursorOffset = uint16_t((row & 0xFF) * ROW_BYTES + (column & 0xFF) * 2);
  con_keep_cursor();
  bios_set_cursor(uint8_t(cursorOffset / ROW_BYTES),
                  uint8_t(cursorOffset % ROW_BYTES / 2));
}

const char *con_capture_line() {
  con_keep_cursor();
  int rowStart = cursorOffset / ROW_BYTES * VIDEO_COLS;
  int length = con_cursor_col();
  for (int i = 0; i < length; i++) capturedLine[i] = char(video_page[rowStart + i] & 0xFF);
  capturedLine[length] = 0;
  return capturedLine;
}

void con_set_text_attr(int foreground, int background) {
  textAttr = uint8_t((background & 7) * 16 + (foreground & 15));
}

void con_set_status_attr(int foreground, int background) {
  statusAttr = uint8_t((background & 7) * 16 + (foreground & 15));
}
