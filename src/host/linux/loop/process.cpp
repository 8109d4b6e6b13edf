// The Linux host's process side: start-up, signals, the clock, idle, running
// programs, standard output and the end of the process.
#include <fcntl.h>
#include <signal.h>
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
#include "host/linux/node/node.h"

static volatile sig_atomic_t signalTaken;
volatile std::sig_atomic_t hostSignalSeen;
static int wakePipe[2] = {-1, -1};  // the signal handler wakes the idle poll
static std::string heldOutput;       // printed while the screen owned stdout
static char driveRoots[26][256];

static void on_terminate(int signal) {
  signalTaken = signal;
  hostSignalSeen = 1;
  if (wakePipe[1] >= 0) {
    int saved = errno;
    ssize_t ignored = write(wakePipe[1], "", 1);
    (void)ignored;
    errno = saved;
  }
}

// Every signal whose default ends the process: the sysop's terminal is
// put back and what a program left running is ended before the door dies.
static void on_fatal(int signal) {
  screen_emergency_restore();
  programs_emergency_kill();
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
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal;
  sigfillset(&fatal.sa_mask);  // one restore, not one inside another
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGUSR1, SIGUSR2,
                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP,
                SIGSTKFLT, SIGPWR, SIGIO})
    sigaction(s, &fatal, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) sigaction(s, &fatal, nullptr);
}

bool process_hang_up_pending() { return signalTaken != 0; }

int process_wake_fd() { return wakePipe[0]; }

void process_drain_wake() {
  if (wakePipe[0] < 0) return;
  char drain[16];
  while (read(wakePipe[0], drain, sizeof drain) > 0) {
  }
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
  call_log_begin();
  screen_start();
}

bool host_start_tool(const char *dir) {
  read_drive_roots();
  if (dir && chdir(dir) != 0) {
    fprintf(stderr, "pellora: %s: %s\n", dir, strerror(errno));
    return false;
  }
  return true;
}

void host_exit(int code) {
  programs_end_all();  // first: a board may kill the door a moment after hanging up
  call_log_write(code);
  attach_stop();
  lines_flush_all();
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

static long long signalTakenMs;  // 0: none taken

static long long monotonic_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 + 1;
}

bool host_hang_up_overdue() {
  return signalTakenMs != 0 && monotonic_ms() - signalTakenMs >= 500;
}

int host_signal_taken() {
  int signal = signalTaken;
  if (signal == 0) return 0;
  signalTaken = 0;
  node_note_signal(signal);
  if (signalTakenMs == 0) signalTakenMs = monotonic_ms();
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

static unsigned outsideMoves;

unsigned host_outside_moves() { return outsideMoves; }
void process_outside_moved() { outsideMoves++; }

void host_wait(int32_t until_second) {
  outsideMoves++;
  // The socket is named after the node, known once the drop file is read;
  // it is there before the first screen goes out to the caller.
  if (!screen_active()) attach_start();
  struct pollfd fds[HOST_MAX_POLL];
  int n = 0;
  if (wakePipe[0] >= 0) fds[n++] = pollfd{wakePipe[0], POLLIN, 0};
  int lineFirst = n;
  n += lines_poll_fds(fds + n, HOST_MAX_POLL - n);
  int screenFirst = n;
  n += screen_poll_fds(fds + n, HOST_MAX_POLL - n);
  int attachFirst = n;
  n += attach_poll_fds(fds + n, HOST_MAX_POLL - n);
  if (signalTaken) return;
  int ready = poll(fds, nfds_t(n), process_ms_until(until_second));
  if (ready < 0) {
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  }
  if (wakePipe[0] >= 0 && (fds[0].revents & POLLIN)) process_drain_wake();
  lines_poll_done(fds + lineFirst, screenFirst - lineFirst);
  screen_poll_done(fds + screenFirst, attachFirst - screenFirst);
  attach_poll_done(fds + attachFirst, n - attachFirst);
}

const char *host_drive_root(char letter) {
  if (letter < 'A' || letter > 'Z') return "/";
  return driveRoots[letter - 'A'];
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
