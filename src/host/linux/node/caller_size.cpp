// The caller's terminal size, from the first source that knows it: the
// drop file, the caller's telnet window-size reports, the board's
// pseudo-terminal on a standard-I/O line (followed through SIGWINCH), else
// 80x25. A program run from the menu is given this size; the door's own
// page stays 80x25.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

#include "host/host.h"
#include "host/linux/node/caller_size.h"

enum { DEFAULT_COLS = 80, DEFAULT_ROWS = 25 };

struct SizeSource {
  int cols, rows;  // 0: this source knows nothing
};

static SizeSource fromDrop, fromTelnet, fromTerminal;
static int terminalFd = -1;                  // the board's pseudo-terminal
static volatile sig_atomic_t terminalResized;
static int shownCols = DEFAULT_COLS, shownRows = DEFAULT_ROWS;
static unsigned sizeGeneration;

static void on_resize(int) { terminalResized = 1; }

static void read_terminal() {
  terminalResized = 0;
  struct winsize size {};
  if (terminalFd < 0 || ioctl(terminalFd, TIOCGWINSZ, &size) != 0) return;
  // A pseudo-terminal nobody sized reads 0x0: it knows nothing.
  if (size.ws_col == 0 || size.ws_row == 0) return;
  fromTerminal = SizeSource{size.ws_col, size.ws_row};
}

static void settle() {
  if (terminalResized) read_terminal();
  SizeSource size{DEFAULT_COLS, DEFAULT_ROWS};
  for (const SizeSource *source : {&fromTerminal, &fromTelnet, &fromDrop})
    if (source->cols > 0) size = *source;
  if (size.cols == shownCols && size.rows == shownRows) return;
  shownCols = size.cols;
  shownRows = size.rows;
  sizeGeneration++;
}

void host_call_size(int cols, int rows) {
  if (cols < 1 || cols > 65535 || rows < 1 || rows > 65535) return;
  fromDrop = SizeSource{cols, rows};
  settle();
}

void caller_size_from_telnet(int cols, int rows) {
  fromTelnet = SizeSource{cols, rows};
  settle();
}

void caller_size_from_report(int cols, int rows) { caller_size_from_telnet(cols, rows); }

bool caller_size_known() {
  if (terminalResized) read_terminal();
  return fromDrop.cols > 0 || fromTelnet.cols > 0 || fromTerminal.cols > 0;
}

void caller_size_watch_terminal(int fd) {
  if (terminalFd >= 0 || !isatty(fd)) return;
  terminalFd = fd;
  struct sigaction action {};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  read_terminal();
  settle();
}

void host_caller_size(int *cols, int *rows, unsigned *generation) {
  settle();
  *cols = shownCols;
  *rows = shownRows;
  *generation = sizeGeneration;
}
