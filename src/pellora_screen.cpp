// pellora-screen.so: curses for the sysop's screen, loaded by the door only
// when a screen opens (src/host/linux/screen/screen_module.cpp). It holds
// nothing of the door's: each entry is one curses call, or the few the
// door always makes together.
// The table's first: term.h defines capability names (bell, lines ...) as macros.
#include "host/linux/screen/screen_curses.h"

#include <ncurses.h>
#include <term.h>

static SCREEN *opened;

static bool curses_open(FILE *out, FILE *in) {
  opened = newterm(nullptr, out, in);
  if (opened == nullptr) return false;
  raw();  // Ctrl-C and Ctrl-Z are keys for the door, not signals
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  set_escdelay(25);
  return true;
}

static void curses_close() {
  if (opened) delscreen(opened);
  opened = nullptr;
}

static void curses_end() { endwin(); }

static bool curses_colours(int *colours, int *pairs) {
  if (!has_colors() || start_color() != OK) return false;
  *colours = COLORS;
  *pairs = COLOR_PAIRS;
  return true;
}

static void curses_default_colours(int fg, int bg) { assume_default_colors(fg, bg); }
static void curses_pair(short number, short fg, short bg) { init_pair(number, fg, bg); }

static const char *curses_capability(const char *name) {
  const char *value = tigetstr(name);
  return value == nullptr || value == (char *)-1 ? nullptr : value;
}

static void curses_touch() { clearok(curscr, TRUE); }
static void curses_refresh() { wnoutrefresh(stdscr); }
static void curses_update() { doupdate(); }
static void curses_erase() { werase(stdscr); }

static void curses_put(int row, int col, wchar_t glyph, unsigned look, short pair) {
  attr_t attrs = A_NORMAL;
  if (look & CURSES_BLINK) attrs |= A_BLINK;
  if (look & CURSES_BOLD) attrs |= A_BOLD;
  if (look & CURSES_REVERSE) attrs |= A_REVERSE;
  wchar_t text[2] = {glyph, 0};
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  // The bottom-right cell reports an error as curses cannot wrap past it,
  // yet the glyph is stored.
  mvwadd_wch(stdscr, row, col, &cell);
}

static void curses_cursor(int *row, int *col) {
  int y, x;
  getyx(stdscr, y, x);
  *row = y;
  *col = x;
}

static void curses_move(int row, int col) { wmove(stdscr, row, col); }
static void curses_cursor_shown(bool shown) { curs_set(shown ? 1 : 0); }
static void curses_bell() { beep(); }

static void curses_size(int *cols, int *rows) {
  *cols = COLS;
  *rows = LINES;
}

static int curses_key(unsigned *code) {
  wint_t got = 0;
  int kind = wget_wch(stdscr, &got);
  if (kind == ERR) return -1;
  *code = unsigned(got);
  return kind == KEY_CODE_YES ? 1 : 0;
}

static bool curses_terminal(const char *term, int fd) {
  int error = 0;
  return setupterm(term, fd, &error) == OK;
}

static const ScreenCurses table = {
    sizeof(ScreenCurses), curses_open,    curses_close,  curses_end,
    curses_colours,       curses_default_colours, curses_pair, curses_capability,
    curses_touch,         curses_refresh, curses_update, curses_erase,
    curses_put,           curses_cursor,  curses_move,   curses_cursor_shown,
    curses_bell,          curses_size,    curses_key,    curses_terminal,
};

extern "C" __attribute__((visibility("default"))) const ScreenCurses *pellora_screen_curses() {
  return &table;
}
