// The sysop's screen: the emulated PC's 80x25 page drawn on the terminal
// with curses, the terminal's lifetime around programs and at exit, and
// its restore after a crash.
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/screen/screen.h"
#include "host/linux/screen/screen_curses.h"
#include "kit/posix/write_ignored.h"

enum { PAGE_COLS = 80, PAGE_ROWS = 25, PAGE_CELLS = PAGE_COLS * PAGE_ROWS };

static const ScreenCurses *curses;   // set while the screen exists at all
static volatile sig_atomic_t inCurses;  // curses owns the terminal right now
static int terminalFd = -1;
static FILE *keyboardFile;
static bool keyboardFileOwned;       // opened here, closed at stop
static struct termios foundModes;    // as the terminal was before curses

// What a program may have left switched on the sysop's terminal, switched
// back: mouse reporting in all its forms, bracketed paste, origin mode,
// application cursor keys and keypad, autowrap off, a hidden cursor, the
// alternate screen, the character attributes.
static const char modesReset[] =
    "\033[?9l\033[?1000l\033[?1001l\033[?1002l\033[?1003l\033[?1005l"
    "\033[?1006l\033[?1015l\033[?1004l\033[?2004l\033[?6l\033[?1l\033>"
    "\033[?7h\033[?25h\033[?1049l\033[0m";

// Written from a signal handler, so built beforehand.
static char resetSequence[96];
static size_t resetLength;
static char clearSequence[32];

static uint16_t shown[PAGE_CELLS];   // what the terminal shows now
static bool shownValid;
static bool clearedSinceShow;        // a program about to run wants a clean screen
static bool sizedShown;              // the terminal shows a screen of another size
static int sizedCols, sizedRows;
static bool cursorVisible = true;
static int foregrounds;              // colours a pair can take: 16, 8 or 0 (none)

// PC colour number to the curses colour of the same hue.
// (curses' numbers: black, red, green, yellow, blue, magenta, cyan, white).
static const short cursesColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool screen_in_curses() { return inCurses != 0; }
bool screen_active() { return curses != nullptr; }
void screen_invalidate() { shownValid = false; }

static void append_capability(char *buffer, size_t size, size_t *length,
                              const char *name, const char *fallback) {
  const char *value = curses->capability(name);
  if (value == nullptr) value = fallback;
  size_t n = strlen(value);
  if (*length + n >= size) return;
  memcpy(buffer + *length, value, n);
  *length += n;
  buffer[*length] = 0;
}

static void prepare_sequences() {
  resetLength = 0;
  append_capability(resetSequence, sizeof resetSequence, &resetLength, "sgr0", "\033[0m");
  append_capability(resetSequence, sizeof resetSequence, &resetLength, "cnorm", "\033[?25h");
  append_capability(resetSequence, sizeof resetSequence, &resetLength, "rmcup", "\033[?1049l");
  size_t clearLength = 0;
  append_capability(clearSequence, sizeof clearSequence, &clearLength, "clear", "\033[H\033[2J");
}

// The same terminal on standard input lets the keyboard come from there;
// otherwise the terminal that shows the screen is opened for reading.
static FILE *open_keyboard() {
  struct stat in {}, out {};
  if (isatty(STDIN_FILENO) && fstat(STDIN_FILENO, &in) == 0 &&
      fstat(STDOUT_FILENO, &out) == 0 && in.st_rdev == out.st_rdev) {
    keyboardFileOwned = false;
    return stdin;
  }
  const char *name = ttyname(STDOUT_FILENO);
  if (name == nullptr) return nullptr;
  int fd = loop_own_fd(open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "r");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  keyboardFileOwned = true;
  return file;
}

// Box drawing and blocks need a Unicode locale whatever the sysop's is.
static void choose_locale() {
  setlocale(LC_CTYPE, "");
  const char *codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || strcmp(codeset, "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

static void prepare_colours() {
  foregrounds = 0;
  int colours = 0, pairs = 0;
  if (!curses->colours(&colours, &pairs)) return;
  foregrounds = colours >= 16 && pairs >= 128 ? 16 : 8;
  if (pairs < 64) {
    foregrounds = 0;
    return;
  }
  // Pair 0 is the terminal's default; making it black on black lets the
  // pair number be background * foregrounds + foreground with no gap.
  curses->default_colours(0, 0);
  for (int bg = 0; bg < 8; bg++) {
    for (int fg = 0; fg < foregrounds; fg++) {
      if (bg == 0 && fg == 0) continue;
      short colour = short(cursesColour[fg & 7] + (fg & 8));
      curses->pair(short(bg * foregrounds + fg), colour, cursesColour[bg]);
    }
  }
}

// The terminal is the sysop's unless the caller turns out to be on it, and
// that is known only once the drop file is read and the caller's line is
// open: the screen opens at the door's first wait, so not one byte of it
// reaches a caller on standard output. Until then what the door shows is
// only remembered (the machine's page stays where it is).
static bool screenWanted;
static const uint16_t *pendingCells;
static int pendingRow, pendingCol;

void screen_start() {
  const char *wiring = getenv("PELLORA_SCREEN");
  if (wiring && (strcmp(wiring, "none") == 0 || strncmp(wiring, "socket:", 7) == 0)) return;
  struct termios modes {};
  screenWanted = isatty(STDOUT_FILENO) && tcgetattr(STDOUT_FILENO, &modes) == 0;
}

bool screen_wanted() { return screenWanted || curses != nullptr; }

void screen_forgo() {
  screenWanted = false;
  screen_stop();
}

void screen_open_when_wanted(bool callerOnTerminal) {
  if (!screenWanted) return;
  screenWanted = false;
  if (callerOnTerminal || !screen_open()) return;
  if (pendingCells) screen_show(pendingCells, pendingRow, pendingCol);
}

static void screen_join_loop();

// The door's controlling terminal with another group in its foreground
// belongs to someone else right now (a board that started the door in a
// background group, or took the terminal back): the door stays off it.
static bool terminal_not_ours(int fd) {
  pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}

bool screen_open() {
  if (curses) return true;
  if (!isatty(STDOUT_FILENO) || terminal_not_ours(STDOUT_FILENO)) return false;
  if (tcgetattr(STDOUT_FILENO, &foundModes) != 0) return false;
  // Only a screen that is to open loads curses (said once when it cannot).
  const ScreenCurses *module = screen_curses(false);
  if (module == nullptr) return false;
  keyboardFile = open_keyboard();
  if (keyboardFile == nullptr) return false;
  choose_locale();
  if (!module->open(stdout, keyboardFile)) {
    if (keyboardFileOwned) fclose(keyboardFile);
    keyboardFile = nullptr;
    return false;
  }
  curses = module;
  terminalFd = STDOUT_FILENO;
  prepare_colours();
  prepare_sequences();
  shownValid = false;
  cursorVisible = true;
  inCurses = 1;
  screen_join_loop();
  return true;
}

// A terminal another group has taken (the board took it back, or a
// program left it elsewhere) is left alone: neither the modes nor a last
// word go to it, and the door goes on headless, its screen published to
// attached viewers.
static bool screen_lost() {
  if (curses == nullptr || !terminal_not_ours(terminalFd)) return false;
  inCurses = 0;
  curses->close();
  curses = nullptr;
  if (keyboardFileOwned) fclose(keyboardFile);
  keyboardFile = nullptr;
  keyboardFileOwned = false;
  terminalFd = -1;
  return true;
}

// A terminal that nobody reads has taken its last write: the screen is
// closed (curses' last words go where that write went) and the door goes on
// headless, its screen still published to attached viewers.
static bool screen_deaf() {
  if (screen_lost()) return true;
  if (!terminal_deaf()) return false;
  screen_stop();
  terminalFd = -1;
  return true;
}

void screen_suspend() {
  if (!inCurses || screen_deaf()) return;
  inCurses = 0;
  terminal_watch_begin(terminalFd);
  curses->end();
  if (clearedSinceShow) {
    kit_write_ignored(terminalFd, clearSequence, strlen(clearSequence));
  }
  terminal_watch_end();
}

void screen_reset_modes() {
  if (terminalFd < 0) return;
  terminal_watch_begin(terminalFd);
  kit_write_ignored(terminalFd, modesReset, sizeof modesReset - 1);
  terminal_watch_end();
}

void screen_resume() {
  if (curses == nullptr || inCurses || screen_deaf()) return;
  // The first refresh after endwin restores curses' modes and redraws.
  curses->touch();
  terminal_watch_begin(terminalFd);
  curses->update();
  terminal_watch_end();
  shownValid = false;
  inCurses = 1;
}

void host_screen_local_off() { screen_stop(); }

void screen_stop() {
  if (curses == nullptr) return;
  terminal_watch_begin(terminalFd);
  if (inCurses) {
    inCurses = 0;
    curses->end();
  }
  terminal_watch_end();
  curses->close();
  curses = nullptr;
  tcsetattr(terminalFd, TCSANOW, &foundModes);
  if (keyboardFileOwned) fclose(keyboardFile);
  keyboardFile = nullptr;
  keyboardFileOwned = false;
}

// Also while a program has the terminal: it may have changed the modes.
// No watchdog runs inside a signal handler, so the resets are written
// without blocking and a terminal with no room takes what fits: the door
// must die, not wait. The terminal's flags are put back for whoever
// shares it.
void screen_emergency_restore() {
  if (curses == nullptr) return;
  inCurses = 0;
  tcsetattr(terminalFd, TCSANOW, &foundModes);
  int flags = fcntl(terminalFd, F_GETFL);
  if (flags < 0 || fcntl(terminalFd, F_SETFL, flags | O_NONBLOCK) != 0) return;
  if (write(terminalFd, modesReset, sizeof modesReset - 1) == ssize_t(sizeof modesReset - 1)) {
    kit_write_ignored(terminalFd, resetSequence, resetLength);
  }
  fcntl(terminalFd, F_SETFL, flags);
}

// --- the keyboard in the door's wait ----------------------------------------------

static int keyboardLoopFile = -1;
static bool terminalHungUp;  // the sysop's terminal went away under the screen

int screen_keyboard_fd() {
  return inCurses && keyboardFile != nullptr ? fileno(keyboardFile) : -1;
}

// Full, the type-ahead is not read, but a hang-up still comes.
static void keyboard_before_sleep(unsigned, void *) {
  if (!inCurses || keyboardFile == nullptr) {
    loop_file_watch(keyboardLoopFile, -1, 0);
    return;
  }
  loop_file_watch(keyboardLoopFile, fileno(keyboardFile),
                  short(screen_keys_full() ? 0 : POLLIN));
}

// A terminal that went away would wake every poll at once; the door goes
// on headless instead; a local session, which had only that terminal,
// ends as on a hang-up (see screen_terminal_hung_up).
static void keyboard_came(short revents, void *) {
  if (screen_lost()) return;  // a read there would fail
  if (revents & POLLIN) screen_keys_take();
  if (!(revents & (POLLHUP | POLLERR | POLLNVAL))) return;
  screen_stop();
  terminalHungUp = true;
}

bool screen_terminal_hung_up() { return terminalHungUp; }

static void screen_join_loop() {
  if (keyboardLoopFile >= 0) return;
  keyboardLoopFile = loop_file_add(LOOP_DOOR, keyboard_came, nullptr);
  loop_file_name(keyboardLoopFile, "keyboard");
  loop_hook_add(LOOP_DOOR, keyboard_before_sleep, nullptr, nullptr);
}

static void draw_cell(int row, int col, uint16_t cell) {
  uint8_t attr = uint8_t(cell >> 8);
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  unsigned attrs = (attr & 0x80) ? unsigned(CURSES_BLINK) : 0u;
  short pair = 0;
  if (foregrounds == 16) {
    pair = short(bg * 16 + fg);
  } else if (foregrounds == 8) {
    pair = short(bg * 8 + (fg & 7));
    if (fg & 8) attrs |= CURSES_BOLD;
  } else {
    if (bg != 0) attrs |= CURSES_REVERSE;
    if (fg & 8) attrs |= CURSES_BOLD;
  }
  curses->put(row, col, wchar_t(cp437Unicode[cell & 0xFF]), attrs, pair);
}

void screen_show(const uint16_t *cells, int cursor_row, int cursor_col) {
  if (screenWanted) {
    pendingCells = cells;
    pendingRow = cursor_row;
    pendingCol = cursor_col;
  }
  if (inCurses) screen_deaf();
  if (!inCurses) {
    attach_show(cells, cursor_row, cursor_col);
    return;
  }
  int lines, columns;
  curses->size(&columns, &lines);
  int rows = lines < PAGE_ROWS ? lines : PAGE_ROWS;
  int cols = columns < PAGE_COLS ? columns : PAGE_COLS;
  bool changed = !shownValid;
  if (!shownValid) curses->touch();
  if (sizedShown) curses->erase();  // what a wider screen left beyond the page goes
  sizedShown = false;
  for (int row = 0; row < rows; row++) {
    for (int col = 0; col < cols; col++) {
      int i = row * PAGE_COLS + col;
      if (shownValid && shown[i] == cells[i]) continue;
      draw_cell(row, col, cells[i]);
      changed = true;
    }
  }
  memcpy(shown, cells, sizeof shown);
  shownValid = true;
  clearedSinceShow = false;
  bool onScreen = cursor_row >= 0 && cursor_row < rows && cursor_col >= 0 && cursor_col < cols;
  bool cursorFlip = onScreen != cursorVisible;
  int curRow, curCol;
  curses->cursor(&curRow, &curCol);
  if (onScreen && (curRow != cursor_row || curCol != cursor_col)) {
    curses->move(cursor_row, cursor_col);  // only the window's cursor: no output
    changed = true;
  }
  // A show that changes nothing writes nothing and arms no watchdog: this
  // runs at every wait of the door.
  if (!cursorFlip && !changed) return;
  terminal_watch_begin(terminalFd);
  if (cursorFlip) {
    curses->cursor_shown(onScreen);  // written at once
    cursorVisible = onScreen;
  }
  if (changed) {
    curses->refresh();
    curses->update();
  }
  terminal_watch_end();
}

// A screen of another size (a program's at the caller's size, in the
// attach viewer): drawn whole as far as the terminal reaches, curses sending
// only what changed; the page is drawn afresh after it.
void screen_show_sized(const uint16_t *cells, int cols, int rows, int cursorRow,
                       int cursorCol) {
  if (!inCurses || screen_deaf()) return;
  if (!sizedShown || sizedCols != cols || sizedRows != rows) {
    curses->erase();
    curses->touch();
  }
  sizedShown = true;
  sizedCols = cols;
  sizedRows = rows;
  shownValid = false;
  int lines, columns;
  curses->size(&columns, &lines);
  int shownRows = lines < rows ? lines : rows, shownCols = columns < cols ? columns : cols;
  for (int row = 0; row < shownRows; row++)
    for (int col = 0; col < shownCols; col++) draw_cell(row, col, cells[row * cols + col]);
  bool onScreen = cursorRow >= 0 && cursorRow < shownRows && cursorCol >= 0 &&
                  cursorCol < shownCols;
  if (onScreen) curses->move(cursorRow, cursorCol);
  terminal_watch_begin(terminalFd);
  if (onScreen != cursorVisible) {
    curses->cursor_shown(onScreen);
    cursorVisible = onScreen;
  }
  curses->refresh();
  curses->update();
  terminal_watch_end();
}

void screen_size(int *cols, int *rows) {
  *cols = 0;
  *rows = 0;
  if (inCurses) curses->size(cols, rows);
}

void host_screen_bell() {
  if (inCurses && !screen_deaf()) {
    terminal_watch_begin(terminalFd);
    curses->bell();
    terminal_watch_end();
  } else {
    attach_bell();
  }
}

void host_screen_clear() {
  if (!inCurses || screen_deaf()) return;
  curses->erase();
  curses->refresh();
  terminal_watch_begin(terminalFd);
  curses->update();
  terminal_watch_end();
  shownValid = false;
  clearedSinceShow = true;
}
