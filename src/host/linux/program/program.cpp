// Programs run from the menu, every one under a keeper
// (program_keeper.cpp) that ends everything it started at a hang-up: in a
// local session on the sysop's terminal, in a remote call on a terminal
// the door carries (program_bridge.cpp), or with --run-direct on the
// caller's line itself. One wait serves them all (program_wait).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/program/program.h"
#include "host/linux/screen/screen.h"

static bool programReported;

// The keeper's report wakes the program's wait.
static void program_reported(short, void *) { programReported = true; }

static int program_report_file() {
  int file = loop_file_add(LOOP_DOOR | LOOP_PROGRAM, program_reported, nullptr);
  loop_file_name(file, "program report");
  return file;
}

bool program_wait(Keeper &keeper, const ProgramWait &how, int *code) {
  static int reportFile = program_report_file();
  keeper_running(&keeper);
  bool ended = false;
  bool reported = true;  // asked once at the start, then when the report pipe wakes the wait
  for (;;) {
    if (how.turn && !how.turn(how.context)) break;
    if (reported && keeper_program_ended(keeper, code)) {
      ended = true;
      break;
    }
    loop_file_watch(reportFile, keeper.report, POLLIN);
    if (how.sleeping) how.sleeping(how.context);
    programReported = false;
    // A signal from the board stops the wait.
    bool stopped = !loop_wait(how.wait, how.turnMs) || signals_hang_up_pending();
    loop_file_watch(reportFile, -1, 0);
    reported = programReported;
    bool goOn = how.woke ? how.woke(stopped, how.context) : true;
    if (stopped || !goOn) break;
  }
  if (!ended) *code = -1;
  return ended;
}

// The terminal this process is the foreground of, if any: a program run
// from the menu is given it for its own process group, so that it can read
// the keyboard while the door's group waits.
static int foreground_terminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (isatty(fd) && tcgetpgrp(fd) == getpgrp()) return fd;
  return -1;
}

// Taking the terminal back from the background raises SIGTTOU unless it is
// blocked.
static void take_terminal(int terminal) {
  if (terminal < 0) return;
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &saved);
  tcsetpgrp(terminal, getpgrp());
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// The door reads nothing of the line while the program owns it, only
// watches it: a serial device's DCD is asked, not polled.
static bool program_line_kept(bool stopped, void *) { return stopped || !lines_watch_lost(); }

// A program that owns the door's terminal or the caller's line: the door
// only watches for the call's end meanwhile, which ends everything the
// program started.
static int program_run_owning(const KeeperPlan &plan) {
  Keeper keeper{};
  int result = -1;
  if (!keeper_start(plan, &keeper)) return -1;
  ProgramWait how{LOOP_PROGRAM, 200, nullptr, nullptr, program_line_kept, nullptr};
  if (program_wait(keeper, how, &result))
    keeper_finish(keeper);
  else
    keeper_end(keeper);
  keeper_running(nullptr);
  return result;
}

static bool runDirect;

void host_set_run_direct(bool on) { runDirect = on; }

// --run-direct: the caller's line itself, handed over as the board gave it.
struct DirectLine {
  Line *line;
  int fd;       // what becomes the program's standard input, output and error
  int keep;     // also left open at this number (the board's), -1 for none
  bool termSet;  // the board's terminal is in its start-up modes for it
  struct termios doorTerm;
  int doorInFlags, doorOutFlags;
};

static DirectLine direct_begin(int port) {
  DirectLine direct{line_at(port), -1, -1, false, {}, -1, -1};
  Line *line = direct.line;
  if (line == nullptr || !line->open || !line->carrier) return direct;
  if (line->spec.kind != LineKind::Stdio) {
    direct.fd = line->inFd;
    if (line->spec.kind == LineKind::Fd) direct.keep = line->spec.fd;
  }
  if (line->termSaved && tcgetattr(line->termFd, &direct.doorTerm) == 0) {
    tcsetattr(line->termFd, TCSADRAIN, &line->savedTerm);
    direct.termSet = true;
  }
  // Both read before either is set: one open file may be behind both.
  if (line->savedInFlags >= 0) direct.doorInFlags = fcntl(line->inFd, F_GETFL);
  if (line->savedOutFlags >= 0) direct.doorOutFlags = fcntl(line->outFd, F_GETFL);
  if (line->savedInFlags >= 0) fcntl(line->inFd, F_SETFL, line->savedInFlags);
  if (line->savedOutFlags >= 0) fcntl(line->outFd, F_SETFL, line->savedOutFlags);
  return direct;
}

static void direct_end(const DirectLine &direct) {
  Line *line = direct.line;
  if (line == nullptr) return;
  if (direct.termSet) tcsetattr(line->termFd, TCSANOW, &direct.doorTerm);
  if (direct.doorInFlags >= 0) fcntl(line->inFd, F_SETFL, direct.doorInFlags);
  if (direct.doorOutFlags >= 0) fcntl(line->outFd, F_SETFL, direct.doorOutFlags);
}

// A program on the caller's line itself, under a keeper as a carried one is.
static int direct_run(const char *command, const HostProgramCall &call) {
  DirectLine direct = direct_begin(call.port);
  // On a stdio line the program's streams are the door's own, the board's
  // terminal, whose foreground it gets.
  int terminal = direct.fd < 0 ? foreground_terminal() : -1;
  KeeperPlan plan{command, nullptr, 0, nullptr, direct.fd, false, direct.keep, terminal, false};
  int result = program_run_owning(plan);
  take_terminal(terminal);
  direct_end(direct);
  return result;
}

// A local session: the sysop's terminal goes from the screen to the
// program's group and comes back when it ends, its modes put back. The
// leader's end is the program's end, whatever ended it: the sysop's Ctrl-C
// at a shell whose background child goes on gives the menu back, and the
// child is ended with the call.
static int local_run(const char *command) {
  bool screen = screen_active();
  if (screen) screen_suspend();
  int terminal = foreground_terminal();
  KeeperPlan plan{command, nullptr, 0, nullptr, -1, false, -1, terminal, true};
  int result = program_run_owning(plan);
  take_terminal(terminal);
  if (screen) {
    screen_reset_modes();
    screen_resume();
  }
  return result;
}

// The caller's socket a --run-direct program keeps at the board's number.
static int direct_socket(const HostProgramCall *call) {
  Line *line = call && runDirect ? line_at(call->port) : nullptr;
  return line && line->spec.kind == LineKind::Fd ? line->spec.fd : -1;
}

int program_run(const char *command, const HostProgramCall *call) {
  loop_outside_moved();
  drops_before_program(call, direct_socket(call));
  lines_flush_all();
  int result = -1;
  if (call == nullptr)
    result = local_run(command);
  else
    result = runDirect ? direct_run(command, *call) : bridge_run(command, *call);
  loop_outside_moved();  // the program may have changed any file
  return result;
}
