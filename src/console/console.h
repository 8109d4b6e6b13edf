// The local console: the door's own direct-video screen with its status row
// on the top line, and the ANSI interpreter that renders what the caller is
// sent.
#pragma once

#include <cstdint>

// --- console state (console.cpp) ---------------------------------------------
extern uint16_t cursorOffset;  // byte offset of the next cell, 160..4000
extern uint8_t textAttr;
extern uint8_t statusAttr;
extern uint8_t scrollTop;
extern char capturedLine[80];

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
// Pulls cursorOffset back into 160..4000 and onto a cell boundary.
void con_keep_cursor();
// Rows 1 to 24 become spaces in textAttr (FF and erase-display).
void con_clear_window();

// --- ANSI interpreter (ansi.cpp) --------------------------------------------
extern uint8_t ansiState;
extern uint16_t ansiParams[8];
extern uint16_t ansiParamIndex;
extern uint16_t savedCursor;
extern uint8_t brightFlag;
extern const uint8_t ansiColourMap[8];  // ANSI colour index to PC colour

// Takes one byte; true when it belongs to an escape sequence.
bool ansi_feed(uint8_t ch);
