// The door's own local screen: characters and attributes stored straight
// into the colour text page, a status row on top that ordinary output never
// touches, and the 24 rows below it that scroll.
#include "console/console.h"

#include "console/screen.h"
#include "machine/video.h"

enum : uint8_t { TEXT_ATTR_FIRST = 0x07, STATUS_ATTR_FIRST = 0x30 };

// The cursor is always an even offset in CON_HOME..CON_PENDING: every
// writer below keeps it there and con_set_cursor pulls any row and column
// into that range, so the writers never reach a cell outside rows 1 to 24.
static uint16_t cursorOffset = CON_HOME;
static uint8_t textAttr = TEXT_ATTR_FIRST;
static uint8_t statusAttr = STATUS_ATTR_FIRST;
static char capturedLine[VIDEO_COLS];

enum : uint16_t { ROW_BYTES = 2 * VIDEO_COLS };

void console_reset() {
  cursorOffset = CON_HOME;
  textAttr = TEXT_ATTR_FIRST;
  statusAttr = STATUS_ATTR_FIRST;
  capturedLine[0] = '\0';
  ansi_reset();
}

uint16_t con_cursor_offset() { return cursorOffset; }
void con_put_cursor(uint16_t offset) { cursorOffset = offset; }
uint8_t con_text_attr() { return textAttr; }
void con_put_text_attr(uint8_t attr) { textAttr = attr; }

ConsoleView console_view() { return ConsoleView{cursorOffset, textAttr, statusAttr}; }

// The window scrolls from row 1: the status row above it never moves.
void con_scroll() { bios_scroll_up(1, textAttr, 1, 0, 24, 79); }

// The pending-scroll position: the window scrolls and the cursor goes back
// to the start of row 24. Out of line, so the drawing path stays short.
[[gnu::noinline]] static uint16_t con_scroll_pending() {
  con_scroll();
  return uint16_t(cursorOffset - ROW_BYTES);
}

static inline void con_draw(uint8_t ch) {
  uint16_t offset = cursorOffset;
  if (offset >= CON_PENDING) [[unlikely]]
    offset = con_scroll_pending();
  video_page[offset / 2] = uint16_t(ch | textAttr << 8);
  cursorOffset = uint16_t(offset + 2);
}

// Control bytes and everything the interpreter may take.
[[gnu::noinline]] static void con_write_special(uint8_t ch) {
  if (ansi_feed(ch)) return;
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

// Plain text goes first: it is nearly every byte of a screen. Every byte
// from 20h up is drawn unless it belongs to a sequence; only bytes below
// 20h mean something of their own.
static inline void con_write_byte(uint8_t ch) {
  if (ch >= 0x20 && ansi_idle()) [[likely]]
    con_draw(ch);
  else
    con_write_special(ch);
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

// Only the low 8 bits of the row and column count; a column past 79 runs on
// into the following rows, and a cell outside rows 1 to 24 is pulled back
// to the first cell or to the pending-scroll position.
void con_set_cursor(int column, int row) {
  int32_t offset = (row & 0xFF) * ROW_BYTES + (column & 0xFF) * 2;
  if (offset < CON_HOME) offset = CON_HOME;
  if (offset > CON_PENDING) offset = CON_PENDING;
  cursorOffset = uint16_t(offset);
  bios_set_cursor(uint8_t(cursorOffset / ROW_BYTES),
                  uint8_t(cursorOffset % ROW_BYTES / 2));
}

const char *con_capture_line() {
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
