// The caller's screen size as the lines know it: the board's terminal on a
// standard-I/O line, else 80x25.
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/host.h"
#include "host/linux/line/line.h"

void host_caller_size(int *cols, int *rows, unsigned *generation) {
  static int lastCols = 80, lastRows = 25;
  static unsigned changes;
  int c = 80, r = 25;
  for (int port = 0; port < int(LINE_COUNT); port++) {
    const Line *line = line_at(port);
    if (!line->open || line->spec.kind != LineKind::Stdio) continue;
    struct winsize size {};
    if (ioctl(line->inFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      c = size.ws_col;
      r = size.ws_row;
      break;
    }
  }
  if (c != lastCols || r != lastRows) changes++;
  lastCols = c;
  lastRows = r;
  *cols = c;
  *rows = r;
  *generation = changes;
}
