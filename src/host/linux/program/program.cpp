// Programs run from the menu. In a local session a program runs on the
// sysop's terminal in its own process group, watched for the end of the
// call while it runs, and what it leaves running is ended with the call.
// In a remote call it runs under a keeper (program_keeper.cpp) that ends
// everything it started at a hang-up: on a terminal the door carries
// (program_bridge.cpp), or with --run-direct on the caller's line itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/host.h"
#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/program/program.h"
#include "host/linux/screen/screen.h"

enum {
  // SIGHUP to SIGKILL. Short, because a board may kill the door itself a
  // quarter second after hanging up, and a group not yet killed then
  // outlives the call.
  PROGRAM_GRACE_MS = 100,
  // Groups whose leader has ended while others of the group run on. The
  // leader is kept unreaped, so its id cannot be given to an unrelated
  // process before the group is ended.
  HELD_GROUPS = 16,
};

// A program group and its watcher: a small process of the door's own,
// outside both the door's group and the program's, blocked on a pipe whose
// write end only the door holds (close-on-exec, so no program inherits it).
// However the door dies, SIGKILL included, the pipe reaches end-of-file and
// the watcher ends the group; a door that ends the group itself first sends
// the watcher one byte, which stands it down.
struct Watch {
  volatile pid_t group;    // 0 when the slot is free
  volatile pid_t watcher;  // 0 when none could be started
  volatile int standDown;  // the door's end of the watcher's pipe, -1 when none
};

static Watch running = {0, 0, -1};  // the program running now
// Groups whose leader has ended while others of the group run on. The
// leader is kept unreaped, so its id cannot be given to an unrelated
// process before the group is ended.
static Watch heldGroups[HELD_GROUPS];

static long long now_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The watcher's whole life. It holds no descriptor but its pipe (a caller's
// socket kept open here would keep the call up after the door has gone),
// ignores the signals a hang-up or a board brings, and waits.
[[noreturn]] static void watch_group(pid_t group, int fromDoor) {
  setpgid(0, 0);  // a board that kills the door's group leaves the watcher
  for (int s = 1; s < NSIG; s++)
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_IGN);
  if (dup2(fromDoor, STDIN_FILENO) < 0) _exit(1);
  if (close_range(STDOUT_FILENO, ~0U, 0) != 0)
    for (int fd = STDOUT_FILENO; fd < 1024; fd++) close(fd);
  char word;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &word, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) _exit(0);  // stood down: the door ends the group itself
  kill(-group, SIGHUP);
  kill(-group, SIGCONT);
  struct timespec grace = {0, PROGRAM_GRACE_MS * 1000000L};
  while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
  }
  kill(-group, SIGKILL);
  _exit(0);
}

// Started once the program's group exists, so the program never holds the
// pipe. Without a watcher (no pipe, no fork) the group still dies with the
// door's own hang-up, as before.
static Watch start_watch(pid_t group) {
  Watch watch = {group, 0, -1};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return watch;
  pid_t watcher = fork();
  if (watcher == 0) watch_group(group, ends[0]);
  close(ends[0]);
  if (watcher < 0) {
    close(ends[1]);
    return watch;
  }
  setpgid(watcher, watcher);  // both sides set the group, whichever runs first
  watch.watcher = watcher;
  watch.standDown = ends[1];
  return watch;
}

// The door has ended the group or seen it end: the watcher goes without
// touching it. Called before the leader is reaped, while the group's id is
// still the group's. Signal-safe.
static void stand_down(Watch &watch) {
  int fd = watch.standDown;
  if (fd < 0) return;
  ssize_t ignored = write(fd, "", 1);
  (void)ignored;
  close(fd);
  watch.standDown = -1;
}

static void reap_watcher(Watch &watch) {
  if (watch.watcher > 0) waitpid(watch.watcher, nullptr, 0);
  watch.watcher = 0;
}

// Whether anything of the group still runs (its ended leader does not count).
static bool group_has_live_member(pid_t group) {
  struct Look {
    pid_t group;
    bool found;
  } look{group, false};
  auto visit = [](const ProcInfo &info, void *context) {
    Look &l = *static_cast<Look *>(context);
    if (info.pgrp == l.group) l.found = true;
    return !l.found;
  };
  if (!proc_walk(visit, &look)) return kill(-group, 0) == 0;
  return look.found;
}

// The leader has ended and nothing of its group runs on: the watcher is
// stood down and the leader reaped, which frees the slot.
static void release_group(Watch &watch) {
  stand_down(watch);
  reap_watcher(watch);
  waitpid(watch.group, nullptr, 0);
  watch.group = 0;
}

// SIGHUP to the group as a modem hang-up would send it, then SIGKILL for
// whatever is still there after the grace; the leader is reaped last.
static void end_group(Watch &watch) {
  pid_t group = watch.group;
  kill(-group, SIGHUP);
  kill(-group, SIGCONT);  // a stopped program takes its SIGHUP now
  long long until = now_ms() + PROGRAM_GRACE_MS;
  while (now_ms() < until && group_has_live_member(group)) {
    struct timespec pause = {0, 5 * 1000000};
    nanosleep(&pause, nullptr);
  }
  kill(-group, SIGKILL);
  release_group(watch);
}

static void hold_group(Watch &watch) {
  for (Watch &held : heldGroups) {
    if (held.group == 0) {
      held.watcher = watch.watcher;
      held.standDown = watch.standDown;
      held.group = watch.group;
      watch = Watch{0, 0, -1};
      return;
    }
  }
  end_group(watch);  // no room to keep its id safe: ended now
}

void programs_end_all() {
  keepers_end_all();
  for (Watch &held : heldGroups) {
    if (held.group == 0) continue;
    pid_t group = held.group;
    kill(-group, SIGHUP);
    kill(-group, SIGCONT);
  }
  for (Watch &held : heldGroups)
    if (held.group != 0) end_group(held);
}

// From a signal handler: the groups are killed outright and their watchers
// stood down, since nothing of the groups is left for them to end.
void programs_emergency_kill() {
  keepers_emergency_end();
  if (running.group > 0) {
    kill(-running.group, SIGKILL);
    stand_down(running);
  }
  for (Watch &held : heldGroups) {
    if (held.group <= 0) continue;
    kill(-held.group, SIGKILL);
    stand_down(held);
  }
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

// No descriptor of the door's reaches the program but the standard three.
[[noreturn]] static void exec_program(const char *command, int terminal, pid_t door) {
  setpgid(0, 0);
  // Should the door be killed outright, the program goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != door) _exit(127);
  if (terminal >= 0) {
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(terminal, getpid());
  }
  if (close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < 1024; fd++) close(fd);
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGPIPE, SIGTTOU, SIGTTIN}) signal(s, SIG_DFL);
  drops_program_env();
  execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
  _exit(127);
}

// The leader's end wakes the program's wait (the loop then looks at it).
static void leader_ended(short, void *) {}

// Waits for the program's leader to end. The board hanging up or the
// caller going away meanwhile ends the whole group at once, as a modem
// hang-up ends a caller's processes. A leader that ends leaving others of
// its group running has them ended with the call.
static int wait_program(Watch &watch) {
  pid_t pid = watch.group;
  int exited = int(syscall(SYS_pidfd_open, pid, 0));
  static int leaderFile = loop_file_add(LOOP_PROGRAM, leader_ended, nullptr);
  loop_file_watch(leaderFile, exited, POLLIN);
  int result = -1;
  for (;;) {
    // Peeking keeps the group's id held by the leader's zombie.
    siginfo_t info{};
    int peeked = waitid(P_PID, id_t(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT);
    if (peeked == 0 && info.si_pid == pid && info.si_code == CLD_STOPPED) {
      waitpid(pid, nullptr, WUNTRACED | WNOHANG);
      kill(-pid, SIGCONT);  // no shell of ours could resume it later
    } else if (peeked == 0 && info.si_pid == pid) {
      if (info.si_code == CLD_EXITED) result = info.si_status;
      if (group_has_live_member(pid))
        hold_group(watch);
      else
        release_group(watch);
      break;
    } else if (peeked < 0 && errno != EINTR) {
      break;
    }
    // A serial device's DCD is asked, not polled; without pidfd the
    // leader's end is looked for. A signal from the board stops the wait.
    int turnMs = exited >= 0 ? 200 : 50;
    bool hungUp = !loop_wait(LOOP_PROGRAM, turnMs) || lines_watch_lost() ||
                  signals_hang_up_pending();
    if (hungUp) {
      end_group(watch);
      break;
    }
  }
  loop_file_watch(leaderFile, -1, 0);
  if (exited >= 0) close(exited);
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

// The keeper's report wakes the program's wait.
static void direct_reported(short, void *) {}

// A program on the caller's line itself, under a keeper as a carried one is
// (program_keeper.cpp): the door reads nothing of the line meanwhile, only
// watches it for a hang-up, which ends everything the program started.
static int direct_run(const char *command, const HostProgramCall &call) {
  DirectLine direct = direct_begin(call.port);
  // On a stdio line the program's streams are the door's own, the board's
  // terminal, whose foreground it gets.
  int terminal = direct.fd < 0 ? foreground_terminal() : -1;
  KeeperPlan plan{command, nullptr, 0, nullptr, direct.fd, false, direct.keep, terminal};
  Keeper keeper{};
  int result = -1;
  if (keeper_start(plan, &keeper)) {
    keeper_running(&keeper);
    static int reportFile = loop_file_add(LOOP_PROGRAM, direct_reported, nullptr);
    loop_file_watch(reportFile, keeper.report, POLLIN);
    bool ended = false;
    for (;;) {
      if (keeper_program_ended(keeper, &result)) {
        ended = true;
        break;
      }
      // A serial device's DCD is asked, not polled. A signal from the
      // board stops the wait.
      if (!loop_wait(LOOP_PROGRAM, 200) || lines_watch_lost() || signals_hang_up_pending())
        break;
    }
    loop_file_watch(reportFile, -1, 0);
    if (ended) {
      keeper_finish(keeper);
    } else {
      keeper_end(keeper);
      result = -1;
    }
    keeper_running(nullptr);
  }
  take_terminal(terminal);
  direct_end(direct);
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
  if (call) {
    int result = runDirect ? direct_run(command, *call) : bridge_run(command, *call);
    loop_outside_moved();  // the program may have changed any file
    return result;
  }
  bool screen = screen_active();
  if (screen) screen_suspend();
  int terminal = foreground_terminal();
  int result = -1;
  pid_t door = getpid();
  pid_t pid = fork();
  if (pid == 0) exec_program(command, terminal, door);
  if (pid > 0) {
    // Both sides set the group, whichever runs first.
    setpgid(pid, pid);
    if (terminal >= 0) tcsetpgrp(terminal, pid);
    running = start_watch(pid);
    result = wait_program(running);
    if (running.group != 0) {  // its end could not be looked for: left as before
      stand_down(running);
      reap_watcher(running);
      running.group = 0;
    }
    take_terminal(terminal);
  }
  if (screen) {
    screen_reset_modes();
    screen_resume();
  }
  loop_outside_moved();  // the program may have changed any file
  return result;
}
