// The call log: one line per call appended to PELLORA.LOG in the door's
// directory (or another file, or standard error). Many nodes share one
// file, so a line goes out in a single write to a file opened O_APPEND:
// lines never interleave.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/linux/node/node.h"

static const char *logWhere;  // nullptr: PELLORA.LOG
static int logFd = -1;
static bool logOpened;

void call_log_set(const char *where) { logWhere = where; }

// Opened when the door starts, so a log that cannot be written is said at
// once, and the door's later moves (programs, directories) cannot lose it.
static void call_log_open() {
  if (logOpened) return;
  logOpened = true;
  const char *where = logWhere ? logWhere : "PELLORA.LOG";
  if (strcmp(where, "none") == 0) return;
  if (strcmp(where, "-") == 0) {
    logFd = STDERR_FILENO;
    return;
  }
  logFd = open(where, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (logFd < 0)
    fprintf(stderr, "pellora: warning: no call log: %s: %s\n", where, strerror(errno));
}

static void quote(char *out, size_t size, const char *text) {
  size_t n = 0;
  for (; *text && n + 1 < size; text++) out[n++] = *text == '"' ? '\'' : *text;
  out[n] = 0;
}

void call_log_begin() { call_log_open(); }

void call_log_write(int exitCode, const char *line) {
  call_log_open();
  if (logFd < 0) return;
  char when[32];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  char caller[64], how[200], end[200];
  quote(caller, sizeof caller, node_caller());
  node_end_text(how, sizeof how, exitCode);
  quote(end, sizeof end, how);
  char text[700];
  int n = snprintf(text, sizeof text,
                   "%s node=%d caller=\"%s\" line=%s end=\"%s\" minutes=%d exit=%d\n", when,
                   node_number(), caller, line, end, node_minutes_on(), exitCode);
  if (n <= 0) return;
  size_t length = size_t(n) < sizeof text ? size_t(n) : sizeof text - 1;
  if (length == sizeof text - 1) text[length - 1] = '\n';
  ssize_t written = write(logFd, text, length);
  if (written != ssize_t(length))
    fprintf(stderr, "pellora: warning: the call log was not written: %s\n",
            written < 0 ? strerror(errno) : "short write");
  if (logFd != STDERR_FILENO) close(logFd);
  logFd = -1;
}

void host_set_call_log(const char *where) { call_log_set(where); }
