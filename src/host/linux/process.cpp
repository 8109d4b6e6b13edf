// The Linux host's process side: start-up, signals, the clock, idle, running
// programs, standard output and the end of the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/linux/linux_host.h"

static volatile sig_atomic_t signalTaken;
static int wakePipe[2] = {-1, -1};  // the signal handler wakes the idle poll
static std::string heldOutput;       // printed while the screen owned stdout
static char driveRoots[26][256];

static void on_terminate(int signal) {
  signalTaken = signal;
  if (wakePipe[1] >= 0) {
    int saved = errno;
    ssize_t ignored = write(wakePipe[1], "", 1);
    (void)ignored;
    errno = saved;
  }
}

static void on_crash(int signal) {
  screen_emergency_restore();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

static void install_signals() {
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed socket is a lost carrier, not death
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(s, on_crash);
}

static void read_drive_roots() {
  for (int i = 0; i < 26; i++) {
    char name[] = "PELLORA_DRIVE_X";
    name[sizeof name - 2] = char('A' + i);
    const char *value = getenv(name);
    snprintf(driveRoots[i], sizeof driveRoots[i], "%s",
             value && *value ? value : "/");
  }
}

void host_start() {
  install_signals();
  read_drive_roots();
  if (!lines_configure()) exit(0);
  screen_start();
}

void host_exit(int code) {
  lines_flush_all();
  lines_close_all();
  screen_stop();
  if (!heldOutput.empty()) {
    fputs(heldOutput.c_str(), stdout);
    heldOutput.clear();
  }
  fflush(stdout);
  _exit(code);
}

int host_signal_taken() {
  int signal = signalTaken;
  if (signal == 0) return 0;
  signalTaken = 0;
  lines_hang_up_all();
  return signal;
}

// time() reads the coarse clock, which turns its second a tick later than
// the clock the idle poll sleeps by; the door would wake twice a second.
int32_t host_clock() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return int32_t(now.tv_sec);
}

int process_ms_until(int32_t second) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  long long ms = (long long)(second - int32_t(now.tv_sec)) * 1000 -
                 now.tv_nsec / 1000000;
  if (ms < 1) return 1;
  if (ms > 60000) return 60000;
  return int(ms);
}

void host_wait(int32_t until_second) {
  struct pollfd fds[HOST_MAX_POLL];
  int n = 0;
  if (wakePipe[0] >= 0) fds[n++] = pollfd{wakePipe[0], POLLIN, 0};
  int lineFirst = n;
  n += lines_poll_fds(fds + n, HOST_MAX_POLL - n);
  int screenFirst = n;
  n += screen_poll_fds(fds + n, HOST_MAX_POLL - n);
  if (signalTaken) return;
  int ready = poll(fds, nfds_t(n), process_ms_until(until_second));
  if (ready < 0) {
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  }
  if (wakePipe[0] >= 0 && (fds[0].revents & POLLIN)) {
    char drain[16];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {
    }
  }
  lines_poll_done(fds + lineFirst, screenFirst - lineFirst);
  screen_poll_done(fds + screenFirst, n - screenFirst);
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

[[noreturn]] static void exec_program(const char *command, int terminal) {
  setpgid(0, 0);
  if (terminal >= 0) {
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(terminal, getpid());
  }
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGPIPE, SIGTTOU}) signal(s, SIG_DFL);
  execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
  _exit(127);
}

// Waits for the program's end. The board hanging up meanwhile ends the
// program and everything it started, as a modem hang-up ends a caller's
// whole process group; what ignores SIGHUP is killed after a grace period
// so the door never outlives the call by the program's own time.
static int wait_program(pid_t pid) {
  int exited = int(syscall(SYS_pidfd_open, pid, 0));
  bool hungUp = false;
  int graceTurns = 0;
  int result = -1;
  for (;;) {
    // Peeking first keeps the group's id held by the leader's zombie while
    // the rest of the group is killed.
    siginfo_t info{};
    int status = 0;
    int peeked = waitid(P_PID, id_t(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT);
    if (peeked == 0 && info.si_pid == pid && info.si_code == CLD_STOPPED) {
      waitpid(pid, &status, WUNTRACED | WNOHANG);
      kill(-pid, SIGCONT);  // no shell of ours could resume it later
    } else if (peeked == 0 && info.si_pid == pid) {
      if (hungUp) kill(-pid, SIGKILL);  // whatever of the group outlived its leader
      if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
      break;
    } else if (peeked < 0 && errno != EINTR) {
      break;
    }
    if (signalTaken && !hungUp) {
      hungUp = true;
      kill(-pid, SIGHUP);
      kill(-pid, SIGCONT);
    } else if (hungUp && ++graceTurns == 20) {
      kill(-pid, SIGKILL);
    }
    struct pollfd fds[2];
    int n = 0;
    if (wakePipe[0] >= 0) fds[n++] = pollfd{wakePipe[0], POLLIN, 0};
    if (exited >= 0) fds[n++] = pollfd{exited, POLLIN, 0};
    int turnMs = hungUp ? 100 : exited >= 0 ? 1000 : 50;
    if (poll(fds, nfds_t(n), turnMs) > 0 && wakePipe[0] >= 0 && (fds[0].revents & POLLIN)) {
      char drain[16];
      while (read(wakePipe[0], drain, sizeof drain) > 0) {
      }
    }
  }
  if (exited >= 0) close(exited);
  return result;
}

int host_run(const char *command) {
  lines_flush_all();
  bool screen = screen_active();
  if (screen) screen_suspend();
  int terminal = foreground_terminal();
  int result = -1;
  pid_t pid = fork();
  if (pid == 0) exec_program(command, terminal);
  if (pid > 0) {
    // Both sides set the group, whichever runs first.
    setpgid(pid, pid);
    if (terminal >= 0) tcsetpgrp(terminal, pid);
    result = wait_program(pid);
    take_terminal(terminal);
  }
  if (screen) screen_resume();
  return result;
}

const char *host_drive_root(char letter) {
  if (letter < 'A' || letter > 'Z') return "/";
  return driveRoots[letter - 'A'];
}

void host_print(const char *text) {
  if (screen_active()) {
    heldOutput += text;
    return;
  }
  fputs(text, stdout);
  fflush(stdout);
}
