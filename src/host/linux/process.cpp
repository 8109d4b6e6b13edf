// The Linux host as the machine sees it: start-up, the door's idle wait on
// the loop, the clock, standard output and the end of the process. Above
// every room of host/linux: it starts and ends them in their order.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/program/program.h"
#include "host/linux/record/record.h"
#include "host/linux/screen/screen.h"
#include "host/linux/trace/trace.h"

static std::string heldOutput;  // printed while the screen owned stdout
static char driveRoots[26][256];

// One walk of the environment, not a getenv per letter (26 walks of it on
// every start). The first entry of a name counts, as getenv takes it.
static void read_drive_roots() {
  static const char prefix[] = "PELLORA_DRIVE_";
  const size_t at = sizeof prefix - 1;  // the letter
  bool named[26] = {};
  for (char(&root)[256] : driveRoots) strcpy(root, "/");
  for (char **entry = environ; entry && *entry; entry++) {
    const char *text = *entry;
    if (strncmp(text, prefix, at) != 0) continue;
    char letter = text[at];
    if (letter < 'A' || letter > 'Z' || text[at + 1] != '=') continue;
    int i = letter - 'A';
    if (named[i]) continue;
    named[i] = true;
    const char *value = text + at + 2;
    if (*value) snprintf(driveRoots[i], sizeof driveRoots[i], "%s", value);
  }
}

// Signal-safe: the call is over, for a screen write blocked on a terminal
// nobody reads.
static bool call_over_now() { return signals_hang_up_pending() || lines_caller_gone_now(); }

// PELLORA_TRACE: the trace, from the start of the call. A trace that
// cannot be written is said once, and the call goes on without one.
static void trace_begin() {
  const char *path = getenv("PELLORA_TRACE");
  if (path == nullptr || *path == 0) return;
  const char *why = "";
  int fd = loop_own_fd(trace_open(path, &why));
  if (fd < 0) {
    fprintf(stderr, "pellora: warning: no trace: %s: %s\n", path, why);
    return;
  }
  trace_to(fd);
  trace_event("door start pid %d", int(getpid()));
}

void host_start() {
  signals_install();
  terminal_watch_call_over(call_over_now);
  read_drive_roots();
  lines_set_process_end(host_exit);
  // A board that reads 0 takes the call for ended normally: a setting
  // that names no line is a failed start, and said in the call log.
  if (!lines_configure()) {
    host_call_end("start-up failure");
    host_exit(1);
  }
  error_channel_start(lines_stdio_wired());  // before any warning of the log's
  trace_begin();
  call_log_begin();
  record_begin();
  screen_start();
}

bool host_start_tool(const char *dir) {
  read_drive_roots();
  if (dir && chdir(dir) != 0) {
    fprintf(stderr, "pellora: --check: cannot enter the board directory %s: %s\n", dir,
            strerror(errno));
    return false;
  }
  return true;
}

void host_exit(int code) {
  keepers_end_all();  // first: a board may kill the door a moment after hanging up
  drops_remove();
  char line[200];
  lines_describe(line, sizeof line);
  char how[480];
  node_end_text(how, sizeof how, code);
  record_end(how);
  call_log_write(code, line);
  attach_stop();
  lines_flush_all();
  record_close();
  lines_close_all();
  bool sysopScreen = screen_active();
  screen_stop();
  if (sysopScreen) screen_reset_modes();
  if (!heldOutput.empty()) {
    fputs(heldOutput.c_str(), stdout);
    heldOutput.clear();
  }
  fflush(stdout);
  _exit(code);
}

// time() reads the coarse clock, which turns its second a tick later than
// the clock the idle poll sleeps by; the door would wake twice a second.
int32_t host_clock() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return int32_t(now.tv_sec);
}

// Milliseconds until the calendar clock reaches the given second.
static int ms_until(int32_t second) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  long long ms = (long long)(second - int32_t(now.tv_sec)) * 1000 -
                 now.tv_nsec / 1000000;
  if (ms < 1) return 1;
  if (ms > 60000) return 60000;
  return int(ms);
}

unsigned host_outside_moves() { return loop_outside_moves(); }

void host_wait(int32_t until_second) {
  loop_outside_moved();
  // The socket is named after the node, known once the drop file is read;
  // it is there before the first screen goes out to the caller. The local
  // screen opens here too, once it is known whether the caller is on it.
  screen_open_when_wanted(lines_on_terminal());
  if (!screen_active()) attach_start();
  loop_wait(LOOP_DOOR, ms_until(until_second));
}

// The door is about to wait: what the caller is owed goes first, so a key's
// answer does not wait for the sysop's terminal to be drawn (a millisecond,
// or the watchdog's time on a terminal nobody reads).
void host_caller_cursor(int row, int col) { attach_caller_cursor(row, col); }

void host_screen_show(const uint16_t *cells, int cursor_row, int cursor_col) {
  lines_flush_ready();
  screen_show(cells, cursor_row, cursor_col);
}

int host_run(const char *command, const HostProgramCall *call) {
  screen_open_when_wanted(lines_on_terminal());
  char mark[400];
  snprintf(mark, sizeof mark, "program: %s", command);
  record_mark(mark);
  if (trace_on()) {
    if (call)
      trace_event("program start COM%d %s", call->port + 1, command);
    else
      trace_event("program start local %s", command);
  }
  lines_program_start(lines_charset_of(command));
  int status = program_run(command, call);
  lines_program_end();
  if (trace_on()) {
    if (status >= 0)
      trace_event("program end exit %d", status);
    else
      trace_event("program end without an exit status (a signal, the call ended, or it never ran)");
  }
  if (status >= 0)
    snprintf(mark, sizeof mark, "program ended: exit status %d", status);
  else
    snprintf(mark, sizeof mark, "program ended: it could not run or the call ended");
  record_mark(mark);
  return status;
}

void host_caller_on_stdio() { error_channel_caller_on_stdio(); }

bool host_local_console() { return screen_wanted() || isatty(STDIN_FILENO); }

bool host_stdio_is_caller() {
  if (screen_wanted()) return false;  // the terminal is the sysop's
  struct stat st {};
  return isatty(STDIN_FILENO) || (fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode));
}

const char *host_drive_root(char letter) {
  if (letter < 'A' || letter > 'Z') return "/";
  return driveRoots[letter - 'A'];
}

void host_print_error(const char *text) {
  fputs(text, stderr);
  fflush(stderr);
}

bool host_error_is_output() {
  struct stat out, err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void host_print(const char *text) {
  node_note_printed(text);
  if (screen_active()) {
    heldOutput += text;
    return;
  }
  fputs(text, stdout);
  fflush(stdout);
}
