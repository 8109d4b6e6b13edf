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

#include "host/host.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/call_log_file.h"
#include "host/linux/node/node.h"
#include "host/linux/node/safe_text.h"
#include "host/linux/trace/trace.h"

static const char *logWhere;  // nullptr: PELLORA.LOG
static int logDir = -1;       // the directory a relative log name is in
static bool logBegun;

void call_log_set(const char *where) { logWhere = where; }

static char recordingText[400];
void call_log_note_recording(const char *text) {
  safe_text_copy(recordingText, sizeof recordingText, text);
}

static const char *log_name() { return logWhere ? logWhere : "PELLORA.LOG"; }

// The log is opened anew for each line and closed after it: a file that
// logrotate renamed keeps the lines written before, and the next line
// starts a new file by the log's name. A relative name is kept against the
// directory the door started in, so a later change of directory cannot
// move the log.
// -1 with *why set when it cannot be used (nothing set for "none").
static int call_log_open(const char **why) {
  const char *where = log_name();
  if (strcmp(where, "none") == 0) return -1;
  if (strcmp(where, "-") == 0) return STDERR_FILENO;
  return loop_own_fd(call_log_file_open(logDir >= 0 ? logDir : AT_FDCWD, where, why));
}

static void call_log_close(int fd) {
  if (fd >= 0 && fd != STDERR_FILENO) close(fd);
}

int call_log_channel_file() {
  const char *why = "";
  int fd = call_log_open(&why);
  return fd == STDERR_FILENO ? -1 : fd;
}

// Tried when the door starts, so a log that cannot be written is said at
// once rather than when the call ends.
void call_log_begin() {
  if (logBegun) return;
  logBegun = true;
  logDir = loop_own_fd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const char *where = log_name();
  const char *why = "";
  int fd = call_log_open(&why);
  if (fd < 0 && strcmp(where, "none") != 0)
    fprintf(stderr, "pellora: warning: no call log: %s: %s\n", where, why);
  call_log_close(fd);
}

// A field of the line: no quote ends it early and no control byte reaches
// whoever reads the log on a terminal.
static void quote(char *out, size_t size, const char *text) {
  safe_text_copy(out, size, text);
  for (char *p = out; *p; p++)
    if (*p == '"') *p = '\'';
}

void call_log_write(int exitCode, const char *line) {
  call_log_begin();
  char when[32];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  char caller[64], how[480], end[480];
  quote(caller, sizeof caller, node_caller());
  node_end_text(how, sizeof how, exitCode);
  quote(end, sizeof end, how);
  int cols = 0, rows = 0;
  unsigned generation = 0;
  host_caller_size(&cols, &rows, &generation);
  char text[1000], place[200];
  safe_text_copy(place, sizeof place, line);
  int n = snprintf(text, sizeof text,
                   "%s node=%d caller=\"%s\" line=%s size=%dx%d end=\"%s\" minutes=%d exit=%d\n",
                   when, node_number(), caller, place, cols, rows, end, node_minutes_on(),
                   exitCode);
  if (n > 0 && recordingText[0] && size_t(n) < sizeof text) {
    char recording[sizeof recordingText];
    quote(recording, sizeof recording, recordingText);
    text[n - 1] = 0;  // the newline goes after the field
    n += snprintf(text + n - 1, sizeof text - size_t(n) + 1, " recording=\"%s\"\n", recording) - 1;
  }
  if (n <= 0) return;
  size_t length = size_t(n) < sizeof text ? size_t(n) : sizeof text - 1;
  if (length == sizeof text - 1) text[length - 1] = '\n';
  if (trace_on()) trace_event("call end %.*s", int(length - 1), text);
  const char *why = "";
  int fd = call_log_open(&why);
  if (fd < 0) {
    if (strcmp(log_name(), "none") != 0)
      fprintf(stderr, "pellora: warning: the call log was not written: %s: %s\n", log_name(),
              why);
    return;
  }
  if (!call_log_file_append(fd, text, length, &why))
    fprintf(stderr, "pellora: warning: the call log was not written: %s\n", why);
  call_log_close(fd);
}

void host_set_call_log(const char *where) { call_log_set(where); }
