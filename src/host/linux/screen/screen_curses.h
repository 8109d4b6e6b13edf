// What the sysop's screen asks of curses, as one table that the screen's
// module (pellora-screen.so, src/pellora_screen.cpp) hands over: the door
// maps ncurses and reads terminfo only once a screen opens, so a headless
// call (most of a board's calls) pays for neither at its start.
#pragma once

#include <cstdio>
#include <cwchar>

// A cell's look as the table takes it.
enum : unsigned { CURSES_BLINK = 1, CURSES_BOLD = 2, CURSES_REVERSE = 4 };

struct ScreenCurses {
  unsigned tableSize;  // sizeof (ScreenCurses) as the module was built: a stale module is refused
  // A screen on out, keys from in, in the door's modes (raw, no echo, keypad,
  // no delay, no scrolling, a short escape delay); false when curses cannot.
  bool (*open)(FILE *out, FILE *in);
  void (*close)();  // the open screen is deleted
  void (*end)();    // the terminal handed back (endwin)
  // Colours started: the colours and pairs the terminal has; false for none.
  bool (*colours)(int *colours, int *pairs);
  void (*default_colours)(int fg, int bg);
  void (*pair)(short number, short fg, short bg);
  // The current terminal's string capability, nullptr when it has none.
  const char *(*capability)(const char *name);
  void (*touch)();    // the next update redraws every cell
  void (*refresh)();  // the window staged for the next update
  void (*update)();
  void (*erase)();
  void (*put)(int row, int col, wchar_t glyph, unsigned look, short pair);
  void (*cursor)(int *row, int *col);
  void (*move)(int row, int col);
  void (*cursor_shown)(bool shown);
  void (*bell)();
  void (*size)(int *cols, int *rows);  // the terminal's, as curses last saw it
  // A key: 0 for a character, 1 for a function key (code: a KEY_* value),
  // -1 for none waiting.
  int (*key)(unsigned *code);
  // Looks term up in terminfo as the current terminal (no screen), so that
  // capability answers for it; false when terminfo does not know it.
  bool (*terminal)(const char *term, int fd);
};

// The module's table, loaded at the first ask; nullptr when it cannot be
// found or loaded, which is said once on standard error unless quiet (a
// child looking keys up for the door).
const ScreenCurses *screen_curses(bool quiet);
