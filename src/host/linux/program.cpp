// Programs run from the menu: each in its own process group with the
// sysop's terminal handed to it, watched for the end of the call while it
// runs, and what it leaves running ended with the call.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/host.h"
#include "host/linux/linux_host.h"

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

static volatile pid_t runningGroup;  // the program running now, 0 when none
static volatile pid_t heldGroups[HELD_GROUPS];

static long long now_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Whether anything of the group still runs (its ended leader does not count).
static bool group_has_live_member(pid_t group) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return kill(-group, 0) == 0;
  bool found = false;
  while (struct dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[300], text[512];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = 0;
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    const char *close = strrchr(text, ')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (close && sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
        pgrp == group && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// SIGHUP to the group as a modem hang-up would send it, then SIGKILL for
// whatever is still there after the grace; the leader is reaped last.
static void end_group(pid_t group) {
  kill(-group, SIGHUP);
  kill(-group, SIGCONT);  // a stopped program takes its SIGHUP now
  long long until = now_ms() + PROGRAM_GRACE_MS;
  while (now_ms() < until && group_has_live_member(group)) {
    struct timespec pause = {0, 5 * 1000000};
    nanosleep(&pause, nullptr);
  }
  kill(-group, SIGKILL);
  waitpid(group, nullptr, 0);
}

static void hold_group(pid_t group) {
  for (volatile pid_t &held : heldGroups) {
    if (held == 0) {
      held = group;
      return;
    }
  }
  end_group(group);  // no room to keep its id safe: ended now
}

void programs_end_all() {
  for (volatile pid_t &held : heldGroups) {
    if (held == 0) continue;
    pid_t group = held;
    kill(-group, SIGHUP);
    kill(-group, SIGCONT);
  }
  for (volatile pid_t &held : heldGroups) {
    if (held == 0) continue;
    end_group(held);
    held = 0;
  }
}

void programs_emergency_kill() {
  if (runningGroup > 0) kill(-runningGroup, SIGKILL);
  for (volatile pid_t &held : heldGroups)
    if (held > 0) kill(-held, SIGKILL);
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

[[noreturn]] static void exec_program(const char *command, int terminal, pid_t door) {
  setpgid(0, 0);
  // Should the door be killed outright, the program goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != door) _exit(127);
  if (terminal >= 0) {
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(terminal, getpid());
  }
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGPIPE, SIGTTOU}) signal(s, SIG_DFL);
  execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
  _exit(127);
}

// Waits for the program's leader to end. The board hanging up or the
// caller going away meanwhile ends the whole group at once, as a modem
// hang-up ends a caller's processes. A leader that ends leaving others of
// its group running has them ended with the call.
static int wait_program(pid_t pid) {
  int exited = int(syscall(SYS_pidfd_open, pid, 0));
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
        hold_group(pid);
      else
        waitpid(pid, nullptr, 0);
      break;
    } else if (peeked < 0 && errno != EINTR) {
      break;
    }
    struct pollfd fds[HOST_MAX_POLL];
    int n = 0;
    if (process_wake_fd() >= 0) fds[n++] = pollfd{process_wake_fd(), POLLIN, 0};
    if (exited >= 0) fds[n++] = pollfd{exited, POLLIN, 0};
    int linesFirst = n;
    n += lines_watch_fds(fds + n, HOST_MAX_POLL - n);
    bool hungUp = process_hang_up_pending();
    if (!hungUp) {
      // A serial device's DCD is asked, not polled; without pidfd the
      // leader's end is looked for.
      int turnMs = exited >= 0 ? 200 : 50;
      if (poll(fds, nfds_t(n), turnMs) < 0)
        for (int i = 0; i < n; i++) fds[i].revents = 0;
      if (process_wake_fd() >= 0 && (fds[0].revents & POLLIN)) process_drain_wake();
      hungUp = lines_watch_done(fds + linesFirst, n - linesFirst) ||
               process_hang_up_pending();
    }
    if (hungUp) {
      end_group(pid);
      break;
    }
  }
  if (exited >= 0) close(exited);
  return result;
}

int host_run(const char *command) {
  process_outside_moved();
  lines_flush_all();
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
    runningGroup = pid;
    result = wait_program(pid);
    runningGroup = 0;
    take_terminal(terminal);
  }
  if (screen) {
    screen_reset_modes();
    screen_resume();
  }
  process_outside_moved();  // the program may have changed any file
  return result;
}
