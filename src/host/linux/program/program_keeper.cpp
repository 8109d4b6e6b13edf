// The keeper of a program that runs on a terminal of its own: a small
// process of the door's that leads the terminal's session, starts the
// program in a process group of its own there, and is the reaper of every
// process the program starts (a child subreaper). What leaves the program's
// group (a job of a shell with job control, a setsid child) still lands on
// the keeper, so the call's end ends it all. The keeper reports the
// program's exit status on one pipe and takes the door's word on another:
// a byte ends everything; end-of-file, the door's death, does the same.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include <algorithm>
#include <iterator>
#include <vector>

#include "host/linux/program/program.h"

enum {
  // SIGHUP to SIGKILL, as for a program group on the sysop's terminal.
  KEEPER_GRACE_MS = 100,
  // Rounds of SIGKILL for what forks while it is being ended.
  KEEPER_KILL_ROUNDS = 200,
  // Keepers whose program has ended while others it started run on.
  KEEPERS_HELD = 16,
  // How long the door waits for a keeper it told to end everything.
  KEEPER_END_WAIT_MS = 600,
};

static long long keeper_now_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void keeper_pause_ms(int ms) {
  struct timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// --- the keeper process --------------------------------------------------------

// Every live process below this one.
static std::vector<pid_t> keeper_descendants() {
  std::vector<ProcInfo> all;
  auto gather = [](const ProcInfo &info, void *list) {
    static_cast<std::vector<ProcInfo> *>(list)->push_back(info);
    return true;
  };
  proc_walk(gather, &all);
  std::vector<pid_t> below{getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (ProcInfo &e : all) {
      if (e.pid == 0) continue;
      for (pid_t p : below) {
        if (e.ppid == p) {
          below.push_back(e.pid);
          e.pid = 0;
          grew = true;
          break;
        }
      }
    }
  }
  below.erase(below.begin());
  return below;
}

static void keeper_signal_all(int signal) {
  for (pid_t pid : keeper_descendants()) kill(pid, signal);
}

// Reaps what has ended; false once the keeper has no child left. A child
// stopped (a caller's ^Z, SIGTTIN) is let go on at once: no shell of the
// caller's could ever resume it, and the call would wait on it for ever.
static bool keeper_reap(pid_t program, int *programStatus) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED);
    if (pid == 0) return true;
    if (pid < 0) return errno == EINTR;
    if (WIFSTOPPED(status)) {
      pid_t group = getpgid(pid);
      kill(group > 0 && group != getpgrp() ? -group : pid, SIGCONT);
      continue;
    }
    if (pid == program && programStatus) *programStatus = status;
  }
}

// A hang-up to all, as a modem's would; SIGKILL for whatever is still there
// after the grace, until nothing below the keeper is left.
[[noreturn]] static void keeper_end_all() {
  keeper_signal_all(SIGHUP);
  keeper_signal_all(SIGCONT);
  long long until = keeper_now_ms() + KEEPER_GRACE_MS;
  while (keeper_now_ms() < until) {
    if (!keeper_reap(0, nullptr)) _exit(0);
    keeper_pause_ms(5);
  }
  for (int round = 0; round < KEEPER_KILL_ROUNDS; round++) {
    keeper_signal_all(SIGKILL);
    if (!keeper_reap(0, nullptr)) _exit(0);
    keeper_pause_ms(2);
  }
  _exit(0);
}

// The keeper's pipes, in the keeper: above the numbers the program's own
// descriptors take (0-2 and the board's number for the caller's line).
static int keeperFromDoor = -1, keeperToDoor = -1;

[[noreturn]] static void keeper_exec_program(const KeeperPlan &plan, int terminal) {
  setpgid(0, 0);
  if (terminal >= 0) tcsetpgrp(terminal, getpid());  // SIGTTOU is still ignored here
  close(keeperFromDoor);
  close(keeperToDoor);
  if (plan.keep > STDERR_FILENO) {
    int flags = fcntl(plan.keep, F_GETFD);
    if (flags >= 0) fcntl(plan.keep, F_SETFD, flags & ~FD_CLOEXEC);
  }
  for (int s = 1; s < NSIG; s++)
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  drops_program_env();  // the call's drop files and the caller's locale
  if (plan.term) {
    setenv("TERM", plan.term, 1);
    char node[16];
    snprintf(node, sizeof node, "%d", plan.node);
    setenv("PELLORA_NODE", node, 1);
    if (plan.dropFile && plan.dropFile[0])
      setenv("PELLORA_DROPFILE", plan.dropFile, 1);
    else
      unsetenv("PELLORA_DROPFILE");
  }
  execl("/bin/sh", "sh", "-c", plan.command, static_cast<char *>(nullptr));
  static const char failed[] = "pellora: /bin/sh cannot be run\r\n";
  ssize_t ignored = write(STDERR_FILENO, failed, sizeof failed - 1);
  (void)ignored;
  _exit(127);
}

// Every descriptor but the standard three, the keeper's pipes and the one
// kept for the program is closed.
static void keeper_close_others(int keep) {
  int open[] = {keep > STDERR_FILENO ? keep : -1, keeperFromDoor, keeperToDoor};
  std::sort(std::begin(open), std::end(open));
  int from = STDERR_FILENO + 1;
  for (int fd : open) {
    if (fd < from) continue;
    if (fd > from) close_range(unsigned(from), unsigned(fd - 1), 0);
    from = fd + 1;
  }
  close_range(unsigned(from), ~0U, 0);
}

static void keeper_woken(int) {}

// The keeper's whole life. It holds its two pipes and the program's
// descriptors and nothing else of the door's.
[[noreturn]] static void keeper_main(const KeeperPlan &plan, int fromDoor, int toDoor) {
  int above = std::max(STDERR_FILENO, plan.keep) + 1;
  keeperFromDoor = fcntl(fromDoor, F_DUPFD, above);
  keeperToDoor = fcntl(toDoor, F_DUPFD, above);
  if (keeperFromDoor < 0 || keeperToDoor < 0) _exit(1);
  if (plan.io >= 0) {
    // Above 2 first, so the moves below cannot overwrite one another.
    int io = fcntl(plan.io, F_DUPFD, STDERR_FILENO + 1);
    if (io < 0) _exit(1);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(io, fd);
    if (plan.keep > STDERR_FILENO && plan.keep != io) dup2(io, plan.keep);
  }
  keeper_close_others(plan.keep);
  for (int s = 1; s < NSIG; s++)
    if (s != SIGKILL && s != SIGSTOP && s != SIGCHLD) signal(s, SIG_IGN);
  // A child's stop or end cuts the keeper's wait short (no SA_RESTART), so
  // a stopped program is let go on at once.
  struct sigaction woken {};
  woken.sa_handler = keeper_woken;
  sigemptyset(&woken.sa_mask);
  sigaction(SIGCHLD, &woken, nullptr);
  int terminal = plan.terminal;
  if (plan.ownTerminal) {
    setsid();
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    terminal = STDIN_FILENO;
  } else {
    setpgid(0, 0);  // a board that kills the door's group leaves the keeper to end the rest
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t program = fork();
  if (program == 0) keeper_exec_program(plan, terminal);
  int status = 127 << 8;
  bool ended = program < 0;
  if (program > 0) {
    setpgid(program, program);  // both sides, whichever runs first
    if (terminal >= 0) tcsetpgrp(terminal, program);
  }
  int leader = program > 0 ? int(syscall(SYS_pidfd_open, program, 0)) : -1;
  bool reported = false;
  for (;;) {
    if (!ended) {
      int seen = -1;
      keeper_reap(program, &seen);
      if (seen != -1) {
        status = seen;
        ended = true;
      }
    }
    if (ended && !reported) {
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ssize_t ignored = write(keeperToDoor, &code, sizeof code);
      (void)ignored;
      reported = true;
    }
    if (ended && !keeper_reap(0, nullptr)) _exit(0);  // nothing of it runs on
    struct pollfd fds[2] = {{keeperFromDoor, POLLIN, 0}, {leader, POLLIN, 0}};
    int n = leader >= 0 && !ended ? 2 : 1;
    // Orphans that end are reaped on the turn; without pidfd the leader
    // too.
    if (poll(fds, nfds_t(n), ended || leader < 0 ? 200 : 1000) > 0 &&
        (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      keeper_end_all();  // a byte from the door, or the door gone
  }
}

// --- the door's side -------------------------------------------------------------

static Keeper heldKeepers[KEEPERS_HELD];
static Keeper *runningKeeper;  // the program running now, for a fatal signal

void keeper_running(Keeper *keeper) { runningKeeper = keeper; }

bool keeper_start(const KeeperPlan &plan, Keeper *keeper) {
  int control[2], report[2];
  if (pipe2(control, O_CLOEXEC) != 0) return false;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(control[0]);
    close(control[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) keeper_main(plan, control[0], report[1]);
  close(control[0]);
  close(report[1]);
  if (pid < 0) {
    close(control[1]);
    close(report[0]);
    return false;
  }
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  *keeper = Keeper{pid, control[1], report[0], -1};
  return true;
}

bool keeper_program_ended(Keeper &keeper, int *code) {
  int value = 0;
  ssize_t n = read(keeper.report, &value, sizeof value);
  if (n == sizeof value) {
    *code = value;
    return true;
  }
  if (n == 0) {  // the keeper went without a word
    *code = -1;
    return true;
  }
  return false;
}

// Whether the keeper has gone (reaped here).
static bool keeper_gone(Keeper &keeper, int waitMs) {
  long long until = keeper_now_ms() + waitMs;
  for (;;) {
    pid_t pid = waitpid(keeper.pid, nullptr, WNOHANG);
    if (pid == keeper.pid || (pid < 0 && errno == ECHILD)) return true;
    if (keeper_now_ms() >= until) return false;
    keeper_pause_ms(2);
  }
}

static void keeper_close(Keeper &keeper) {
  if (keeper.control >= 0) close(keeper.control);
  if (keeper.report >= 0) close(keeper.report);
  if (keeper.master >= 0) close(keeper.master);
  keeper = Keeper{0, -1, -1, -1};
}

void keeper_end(Keeper &keeper) {
  if (keeper.pid <= 0) return;
  ssize_t ignored = write(keeper.control, "E", 1);
  (void)ignored;
  if (!keeper_gone(keeper, KEEPER_END_WAIT_MS)) {
    // Closing the pipe still ends everything once the keeper gets to it;
    // the door reaps it at its own end.
    close(keeper.control);
    keeper.control = -1;
  }
  keeper_close(keeper);
}

void keeper_finish(Keeper &keeper) {
  if (keeper.pid <= 0) return;
  if (keeper_gone(keeper, 50)) {
    keeper_close(keeper);
    return;
  }
  for (Keeper &held : heldKeepers) {
    if (held.pid == 0) {
      held = keeper;
      keeper = Keeper{0, -1, -1, -1};
      return;
    }
  }
  keeper_end(keeper);  // no room to keep it: what it keeps ends now
}

void keepers_end_all() {
  for (Keeper &held : heldKeepers) {
    if (held.pid <= 0) continue;
    ssize_t ignored = write(held.control, "E", 1);
    (void)ignored;
  }
  for (Keeper &held : heldKeepers)
    if (held.pid > 0) keeper_end(held);
}

void keepers_emergency_end() {
  if (runningKeeper && runningKeeper->pid > 0 && runningKeeper->control >= 0) {
    ssize_t ignored = write(runningKeeper->control, "E", 1);
    (void)ignored;
  }
  for (Keeper &held : heldKeepers)
    if (held.pid > 0 && held.control >= 0) {
      ssize_t ignored = write(held.control, "E", 1);
      (void)ignored;
    }
}
