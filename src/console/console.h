// The local console: the door's own direct-video screen with its status row
// on the top line, and the ANSI interpreter that renders what the caller is
// sent.
#pragma once

#include <cstdint>

// --- console (console.cpp) ---------------------------------------------------
// The cursor is the byte offset of the next cell in the video page.
enum : uint16_t {
  CON_HOME = 160,      // row 1, column 0: the first cell below the status row
  CON_PENDING = 4000,  // one past the last cell: the next character scrolls
};

void con_puts(const char *text);
void con_putc(int ch);
void con_scroll();
void status_write(int column, const char *text);
void status_clear();
int con_cursor_col();
int con_cursor_row();
void con_set_cursor(int column, int row);
const char *con_capture_line();
void con_set_text_attr(int foreground, int background);
void con_set_status_attr(int foreground, int background);
// Rows 1 to 24 become spaces in textAttr (FF and erase-display).
void con_clear_window();

// --- the ANSI interpreter in front of the writers (console.cpp) -------------
// ANSI colour index to PC colour. The swap of red and blue is its own
// inverse, so the same map turns a PC colour into its ANSI index.
inline constexpr uint8_t ansiColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Takes one byte; true when it belongs to an escape sequence.
bool ansi_feed(uint8_t ch);

// The console and its interpreter as at power-on: cursor at CON_HOME, light
// grey text, the status row in black on cyan, no sequence open.
void console_reset();

// --- for tests and fuzz targets: the state the console keeps, read only;
// they set it up through the functions above --------------------------------
struct ConsoleView {
  const uint16_t &cursorOffset;  // CON_HOME..CON_PENDING, even
  const uint8_t &textAttr;
  const uint8_t &statusAttr;
};
ConsoleView console_view();
struct AnsiView {
  const uint8_t &ansiState;  // 0 normal, 1 after ESC, 2 in a sequence
  const uint16_t (&ansiParams)[8];
  const uint16_t &ansiParamIndex;
  const uint8_t &brightFlag;
};
AnsiView ansi_view();
