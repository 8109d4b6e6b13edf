// The sysop's terminal as something that may stop reading: a board can keep
// the door's terminal and never read it (it takes the caller's side from a
// socket). Writes to a full terminal block, and the call would stand still
// behind the sysop's screen. Each write to the terminal runs under a
// watchdog that looks every tick: a write still blocked after
// TERMINAL_DEAF_SECONDS has its descriptor replaced by /dev/null, so it
// completes at once, and the screen is then closed and the door goes on
// headless. A write blocked when the call has ended (the caller gone, a
// hang-up from the board) is let go at the next tick instead, so the end
// of the call never waits for the terminal; the terminal itself is given
// back afterwards, for its modes to be put back at the door's end.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "host/linux/loop/loop.h"
#include "host/linux/screen/screen.h"

enum { TERMINAL_DEAF_SECONDS = 2, TERMINAL_TICK_MS = 100 };

static volatile sig_atomic_t terminalDeaf;
static volatile sig_atomic_t letGo;   // this write was let go: the call is over
static volatile sig_atomic_t ticks;   // of this write
static volatile int watchedFd = -1;  // the descriptor being written, -1: none
static int nullFd = -1;
static int keptFd = -1, keptFor = -1;  // the terminal itself, while a write may be let go
static bool (*callOver)();
static timer_t watchdog;
static bool watchdogReady;

void terminal_watch_call_over(bool (*over)()) { callOver = over; }

// Signal-safe: dup2 swaps the descriptor under the blocked write, which
// then writes on into /dev/null (a restarted write finds the new file).
static void on_watchdog(int) {
  int fd = watchedFd;
  if (fd < 0 || nullFd < 0 || letGo) return;
  ticks = ticks + 1;
  if (ticks >= TERMINAL_DEAF_SECONDS * 1000 / TERMINAL_TICK_MS) {
    dup2(nullFd, fd);
    terminalDeaf = 1;
  } else if (callOver && callOver() && keptFor == fd) {
    dup2(nullFd, fd);
    letGo = 1;
  }
}

// A real-time signal the door uses for nothing else.
static bool watchdog_start() {
  if (watchdogReady) return true;
  nullFd = loop_own_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (nullFd < 0) return false;
  struct sigaction action {};
  action.sa_handler = on_watchdog;
  action.sa_flags = SA_RESTART;  // a tick that lets nothing go changes nothing for the write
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
  if (keptFor != fd && !terminalDeaf) {
    if (keptFd >= 0) close(keptFd);
    keptFd = fcntl(fd, F_DUPFD_CLOEXEC, int(LOOP_OWN_FD_FIRST));
    keptFor = keptFd >= 0 ? fd : -1;
  }
  ticks = 0;
  letGo = 0;
  watchedFd = fd;
  struct itimerspec when {};
  when.it_value.tv_nsec = TERMINAL_TICK_MS * 1000000L;
  when.it_interval = when.it_value;
  timer_settime(watchdog, 0, &when, nullptr);
}

void terminal_watch_end() {
  if (!watchdogReady) return;
  struct itimerspec off {};
  timer_settime(watchdog, 0, &off, nullptr);
  int fd = watchedFd;
  watchedFd = -1;
  if (letGo && !terminalDeaf && fd >= 0 && keptFor == fd) dup2(keptFd, fd);
  letGo = 0;
}

bool terminal_deaf() { return terminalDeaf != 0; }
