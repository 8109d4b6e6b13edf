// The sysop's terminal as something that may stop reading: a board can keep
// the door's terminal and never read it (it takes the caller's side from a
// socket). Writes to a full terminal block, and the call would stand still
// behind the sysop's screen. Each write to the terminal runs under a
// watchdog: a write still blocked after TERMINAL_DEAF_SECONDS has its
// descriptor replaced by /dev/null, so it completes at once, and the
// screen is then closed and the door goes on headless.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "host/linux/loop/loop.h"
#include "host/linux/screen/screen.h"

enum { TERMINAL_DEAF_SECONDS = 2 };

static volatile sig_atomic_t terminalDeaf;
static volatile int watchedFd = -1;  // the descriptor being written, -1: none
static int nullFd = -1;
static timer_t watchdog;
static bool watchdogReady;

// Signal-safe: dup2 swaps the descriptor under the blocked write, which
// then returns (EINTR or a short count) and writes on into /dev/null.
static void on_watchdog(int) {
  int fd = watchedFd;
  if (fd < 0 || nullFd < 0) return;
  dup2(nullFd, fd);
  terminalDeaf = 1;
}

// A real-time signal the door uses for nothing else; no SA_RESTART, so a
// blocked write is interrupted.
static bool watchdog_start() {
  if (watchdogReady) return true;
  nullFd = loop_own_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (nullFd < 0) return false;
  struct sigaction action {};
  action.sa_handler = on_watchdog;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGRTMAX, &action, nullptr) != 0) return false;
  struct sigevent event {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMAX;
  if (timer_create(CLOCK_MONOTONIC, &event, &watchdog) != 0) return false;
  watchdogReady = true;
  return true;
}

void terminal_watch_begin(int fd) {
  if (!watchdog_start()) return;
  watchedFd = fd;
  struct itimerspec when {};
  when.it_value.tv_sec = TERMINAL_DEAF_SECONDS;
  timer_settime(watchdog, 0, &when, nullptr);
}

void terminal_watch_end() {
  if (!watchdogReady) return;
  struct itimerspec off {};
  timer_settime(watchdog, 0, &off, nullptr);
  watchedFd = -1;
}

bool terminal_deaf() { return terminalDeaf != 0; }
