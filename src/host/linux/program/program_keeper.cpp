// The keeper of every program run from the menu: a small process of the
// door's that leads the session of a terminal of the program's own (or,
// for a program on the sysop's terminal or the caller's line, sits in a
// group of its own), starts the program in a process group of its own
// there with the terminal's foreground, if it has a terminal, and is the
// reaper of every process the program starts (a child subreaper). What
// leaves the program's group (a job of a shell with job control, a setsid
// child) still lands on the keeper, so the call's end ends it all. The
// keeper reports the program's exit status on one pipe and takes the
// door's word on another: a byte ends everything; end-of-file, the door's
// death, does the same.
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

#include "host/linux/loop/loop.h"
#include "host/linux/program/program.h"
#include "kit/posix/clock.h"
#include "kit/posix/write_ignored.h"

enum {
  // A hang-up's grace: the terminal hung up and SIGHUP to everything, then
  // SIGTERM for what is still there, then SIGKILL. Long enough for a game
  // to save; the door does not wait for it (the keeper is outside the
  // door's group and session, so a board that kills those leaves it be).
  KEEPER_HANG_UP_MS = 2000,
  KEEPER_TERM_MS = 2000,
  // Rounds of SIGKILL for what forks while it is being ended.
  KEEPER_KILL_ROUNDS = 200,
  // Keepers whose program has ended while others it started run on.
  KEEPERS_HELD = 16,
  // How long the door waits for keepers told to end everything: a
  // program that ends at its hang-up is gone when the door exits, and the
  // door still exits well within a board's quarter second.
  KEEPER_END_WAIT_MS = 150,
  // How often the keeper looks for a stopped process below it that nothing
  // else would resume.
  KEEPER_LOOK_MS = 1000,
  // Groups let go on once after a stop for touching the terminal from the
  // background.
  KEEPER_RESUMED_MAX = 32,
};

static void keeper_pause_ms(int ms) {
  struct timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// --- the keeper process --------------------------------------------------------

// Every live process below this one.
static std::vector<pid_t> keeper_descendants() {
  std::vector<pid_t> below;
  auto add = [](const ProcInfo &info, void *list) {
    static_cast<std::vector<pid_t> *>(list)->push_back(info.pid);
    return true;
  };
  if (proc_walk_below(getpid(), add, &below)) return below;
  std::vector<ProcInfo> all;
  auto gather = [](const ProcInfo &info, void *list) {
    static_cast<std::vector<ProcInfo> *>(list)->push_back(info);
    return true;
  };
  proc_walk(gather, &all);
  below.push_back(getpid());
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

// Groups already let go on after a stop for reading or setting the
// terminal from the background. Such a group is stopped again at its next
// try, and nothing can bring it to the foreground, so resuming it again
// would only spin the two processes; it waits stopped for the call's end.
static pid_t keeperResumed[KEEPER_RESUMED_MAX];
static int keeperResumedCount;

static bool keeper_resume_once(pid_t group) {
  for (int i = 0; i < keeperResumedCount; i++)
    if (keeperResumed[i] == group) return false;
  if (keeperResumedCount == KEEPER_RESUMED_MAX) return false;
  keeperResumed[keeperResumedCount++] = group;
  return true;
}

// Reaps what has ended; false once the keeper has no child left. A child
// stopped by a signal (a caller's ^Z, a SIGSTOP) is let go on at once: no
// shell of the caller's could ever resume it, and the call would wait on
// it for ever. One stopped for touching the terminal from the background
// is let go on once.
static bool keeper_reap(pid_t program, int *programStatus) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED);
    if (pid == 0) return true;
    if (pid < 0) return errno == EINTR;
    if (WIFSTOPPED(status)) {
      pid_t group = getpgid(pid);
      bool ownGroup = group > 0 && group != getpgrp();
      int stop = WSTOPSIG(status);
      if (stop == SIGTTIN || stop == SIGTTOU) {
        if (keeper_resume_once(ownGroup ? group : pid)) kill(ownGroup ? -group : pid, SIGCONT);
      } else {
        kill(ownGroup ? -group : pid, SIGCONT);
      }
      continue;
    }
    if (pid == program && programStatus) *programStatus = status;
  }
}

// A process below the keeper that stopped in the terminal's foreground (a
// script's `kill -STOP $$`, a caller's ^Z at a grandchild): its parent,
// if it has one that lives, waits for its end, not its stop, so nothing
// would resume it and the call would hang. The keeper's own children are
// told by their stops; the rest are looked for now and then, which costs
// a read of each one's state. A stopped process in the background is left
// to the shell whose job it is.
static void keeper_resume_stopped(int terminal, pid_t program) {
  pid_t front = terminal >= 0 ? tcgetpgrp(terminal) : -1;
  if (front <= 0) front = program;
  auto look = [](const ProcInfo &info, void *context) {
    pid_t foreground = *static_cast<pid_t *>(context);
    if (info.state == 'T' && info.pgrp == foreground) kill(info.pid, SIGCONT);
    return true;
  };
  proc_walk_below(getpid(), look, &front);
}

// Waits up to ms for what is below the keeper to end, reaping it; false
// when nothing is left. A child's end cuts the pause short (SIGCHLD).
static bool keeper_wait_all(int ms) {
  long long until = kit_now_ms() + ms;
  while (kit_now_ms() < until) {
    if (!keeper_reap(0, nullptr)) return false;
    keeper_pause_ms(20);
  }
  return keeper_reap(0, nullptr);
}

// A hang-up to all, as a modem's would (the door has hung the terminal up
// first, so a program that reads it gets its end): SIGHUP, then SIGTERM
// for what is still there after a grace, then SIGKILL until nothing below
// the keeper is left.
[[noreturn]] static void keeper_end_all() {
  keeper_signal_all(SIGHUP);
  keeper_signal_all(SIGCONT);
  if (!keeper_wait_all(KEEPER_HANG_UP_MS)) _exit(0);
  keeper_signal_all(SIGTERM);
  keeper_signal_all(SIGCONT);
  if (!keeper_wait_all(KEEPER_TERM_MS)) _exit(0);
  for (int round = 0; round < KEEPER_KILL_ROUNDS; round++) {
    keeper_signal_all(SIGKILL);
    if (!keeper_reap(0, nullptr)) _exit(0);
    keeper_pause_ms(2);
  }
  _exit(0);
}

// A byte from the door, or the door gone.
static void keeper_door_spoke(short revents, void *) {
  if (revents & (POLLIN | POLLHUP | POLLERR)) keeper_end_all();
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
  kit_write_ignored(STDERR_FILENO, failed, sizeof failed - 1);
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
  // The program has ended when its leader has exited. A leader killed by a
  // signal, though, may leave its program running: a shell killed by a
  // signal key the program ignores (Ctrl-\ at a game deaf to SIGQUIT, Ctrl-C at one
  // deaf to SIGINT) dies while the game goes on, and that is still the
  // caller's; the program then ends with the last of its group. (A shell
  // that exits by itself has seen its foreground commands end: what is
  // left of its group it put in the background, and that is kept.) The
  // leader is reaped at once; the group's id stays its own while any
  // member lives. A plan may say the leader's end is the program's.
  bool leaderEnded = program < 0;
  bool reported = false;
  long long lookAt = kit_now_ms() + KEEPER_LOOK_MS;
  // A loop of its own: the door's registrations, copied with the door's
  // memory, are the door's and are never run here.
  LoopStore<2, 1, 1> waits;
  loop_file_watch(waits.loop, loop_file_add(waits.loop, LOOP_ANY, keeper_door_spoke, nullptr),
                  keeperFromDoor, POLLIN);
  int leaderFile = loop_file_add(waits.loop, LOOP_ANY, nullptr, nullptr);  // it only wakes
  loop_file_watch(waits.loop, leaderFile, leader, POLLIN);
  for (;;) {
    int seen = -1;
    keeper_reap(leaderEnded ? 0 : program, &seen);  // a zombie of the group keeps it
    if (!leaderEnded) {
      if (seen != -1) {
        status = seen;
        leaderEnded = true;
        if (!WIFSIGNALED(status) || plan.leaderEnds) ended = true;
        if (leader >= 0) close(leader);
        leader = -1;
        loop_file_watch(waits.loop, leaderFile, -1, 0);
      }
    }
    if (leaderEnded && !ended) ended = program < 0 || (kill(-program, 0) != 0 && errno == ESRCH);
    if (ended && !reported) {
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      kit_write_ignored(keeperToDoor, &code, sizeof code);
      reported = true;
    }
    if (ended && !keeper_reap(0, nullptr)) _exit(0);  // nothing of it runs on
    if (kit_now_ms() >= lookAt) {
      keeper_resume_stopped(terminal, program);
      lookAt = kit_now_ms() + KEEPER_LOOK_MS;
    }
    // A child's stop or end (SIGCHLD) cuts the wait short; the rest of the
    // group, which may be no child of the keeper's, is looked at each turn.
    int turnMs = KEEPER_LOOK_MS;
    if (leader < 0 && !leaderEnded) turnMs = 200;   // no pidfd: the leader is looked for
    if (leaderEnded && !ended) turnMs = 100;        // the group's end is looked for
    long long untilLook = lookAt - kit_now_ms();
    if (untilLook < turnMs) turnMs = untilLook > 0 ? int(untilLook) : 0;
    loop_wait(waits.loop, LOOP_ANY, turnMs);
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

// Whether the keeper has gone by the time given (reaped here).
static bool keeper_gone_by(Keeper &keeper, long long until) {
  for (;;) {
    pid_t pid = waitpid(keeper.pid, nullptr, WNOHANG);
    if (pid == keeper.pid || (pid < 0 && errno == ECHILD)) return true;
    if (kit_now_ms() >= until) return false;
    keeper_pause_ms(2);
  }
}

static void keeper_close(Keeper &keeper) {
  if (keeper.control >= 0) close(keeper.control);
  if (keeper.report >= 0) close(keeper.report);
  if (keeper.master >= 0) close(keeper.master);
  keeper = Keeper{0, -1, -1, -1};
}

// The hang-up itself: the terminal's far side closes (its programs' reads
// get end-of-file, as after a modem's hang-up), then the keeper is told to
// end everything.
static void keeper_hang_up(Keeper &keeper) {
  if (keeper.master >= 0) close(keeper.master);
  keeper.master = -1;
  kit_write_ignored(keeper.control, "E", 1);
}

// A keeper still ending what it keeps is left to it: its pipe is closed
// (which would end everything as well) and the door reaps nothing more of
// it; it goes on its own once all below it has ended.
static void keeper_let_go(Keeper &keeper, long long until) {
  if (!keeper_gone_by(keeper, until)) {
    close(keeper.control);
    keeper.control = -1;
  }
  keeper_close(keeper);
}

void keeper_end(Keeper &keeper) {
  if (keeper.pid <= 0) return;
  keeper_hang_up(keeper);
  keeper_let_go(keeper, kit_now_ms() + KEEPER_END_WAIT_MS);
}

void keeper_finish(Keeper &keeper) {
  if (keeper.pid <= 0) return;
  if (keeper_gone_by(keeper, kit_now_ms() + 50)) {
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

// All hung up at once, and one wait for them all.
void keepers_end_all() {
  for (Keeper &held : heldKeepers)
    if (held.pid > 0) keeper_hang_up(held);
  long long until = kit_now_ms() + KEEPER_END_WAIT_MS;
  for (Keeper &held : heldKeepers)
    if (held.pid > 0) keeper_let_go(held, until);
}

void keepers_emergency_end() {
  if (runningKeeper && runningKeeper->pid > 0 && runningKeeper->control >= 0) {
    kit_write_ignored(runningKeeper->control, "E", 1);
  }
  for (Keeper &held : heldKeepers)
    if (held.pid > 0 && held.control >= 0) {
      kit_write_ignored(held.control, "E", 1);
    }
}
