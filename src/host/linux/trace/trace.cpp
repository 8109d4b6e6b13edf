// The trace's file and its lines. Each line goes out in one write to a file
// opened O_APPEND, so nothing is held back when the door dies and the
// lines of two processes sharing the file (the door and a keeper it forked)
// never interleave within a line.
#include "host/linux/trace/trace.h"
#include "kit/posix/clock.h"
#include "kit/posix/regular_file.h"
#include "kit/posix/write_ignored.h"
#include "kit/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool traceOn;
static int traceFd = -1;

int trace_open(const char *path, const char **why) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of holding
  // the door's start; a regular file ignores it.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY |
                          O_NONBLOCK, 0600);
  if (fd < 0) {
    *why = errno == ELOOP ? "a symbolic link" : strerror(errno);
    return -1;
  }
  return kit_keep_regular(fd, why);
}

void trace_to(int fd) {
  traceFd = fd;
  traceOn = fd >= 0;
}

void trace_event(const char *format, ...) {
  if (traceFd < 0) return;
  char line[TRACE_LINE_MAX + 1];
  long long now = kit_now_us();
  int n = snprintf(line, sizeof line, "%lld.%06lld ", now / 1000000, now % 1000000);
  va_list args;
  va_start(args, format);
  int m = vsnprintf(line + n, sizeof line - size_t(n), format, args);
  va_end(args);
  size_t length = m < 0 ? size_t(n) : size_t(n + m);
  if (length > sizeof line - 2) length = sizeof line - 2;
  // A name from a menu or a line's setting keeps to its line and sends no
  // control byte, C0 or C1, to the terminal the trace is read on.
  static constexpr KitQuote TRACE_TEXT{'?', '?', true, false, size_t(-1), nullptr, false};
  length = size_t(n) + kit_quote(line + n, sizeof line - size_t(n), line + n,
                                 length - size_t(n), TRACE_TEXT);
  line[length++] = '\n';
  // A trace that stopped taking lines (a full disk) loses them, and the
  // call goes on.
  kit_write_ignored(traceFd, line, length);
}
