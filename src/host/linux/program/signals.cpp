// The process's signals: a terminating one is a hang-up from the board, told
// to the machine through host_signal_taken and to the loop through a pipe
// that wakes every wait; a fatal one puts the sysop's terminal back and
// ends what programs left running before the door dies of it.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "host/host.h"
#include "host/linux/line/lines.h"
#include "host/linux/loop/loop.h"
#include "host/linux/node/node.h"
#include "host/linux/program/program.h"
#include "host/linux/screen/screen.h"
#include "kit/posix/clock.h"
#include "kit/posix/write_ignored.h"

static volatile sig_atomic_t signalTaken;
static volatile sig_atomic_t signalSeen;  // see host_signal_seen
static int wakePipe[2] = {-1, -1};  // the signal handler wakes the loop
static long long signalTakenMs;      // 0: none taken

bool host_signal_seen() { return signalSeen != 0; }

static void on_terminate(int signal) {
  signalTaken = signal;
  signalSeen = 1;
  if (wakePipe[1] >= 0) {
    int saved = errno;
    kit_write_ignored(wakePipe[1], "", 1);
    errno = saved;
  }
}

// Every signal whose default ends the process: the sysop's terminal is
// put back and what a program left running is ended before the door dies.
static void on_fatal(int signal) {
  screen_emergency_restore();
  keepers_emergency_end();
  drops_emergency_remove();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

static void drain_wake(short revents, void *) {
  if (!(revents & POLLIN)) return;
  char drain[16];
  while (read(wakePipe[0], drain, sizeof drain) > 0) {
  }
}

// A hang-up not yet taken ends the wait before it sleeps: the door, the
// program watch or a line's opening acts on it. A line's last output is
// still waited for (the signal only wakes that wait).
static void stop_for_signal(unsigned, void *) {
  if (signalTaken) loop_stop();
}

// A local session had only the sysop's terminal: its far side closing is
// the caller hanging up, whether or not it is the door's controlling
// terminal (which alone sends SIGHUP).
static void local_terminal_gone(unsigned, void *) {
  if (!signalTaken && screen_terminal_hung_up() && !lines_any_open()) on_terminate(SIGHUP);
}

void signals_install() {
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  for (int &end : wakePipe) end = loop_own_fd(end);
  loop_hook_add(LOOP_DOOR | LOOP_PROGRAM | LOOP_OPENING, stop_for_signal, nullptr, nullptr);
  loop_hook_add(LOOP_DOOR, nullptr, local_terminal_gone, nullptr);
  loop_file_watch(loop_file_add(LOOP_ANY, drain_wake, nullptr), wakePipe[0], POLLIN);
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed socket is a lost carrier, not death
  // A board may start the door in a background group of its terminal: a
  // mode change or a read there must fail, never stop the door, which
  // then nobody would wake and a hang-up could not end.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal;
  sigfillset(&fatal.sa_mask);  // one restore, not one inside another
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGUSR1, SIGUSR2,
                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP,
                SIGSTKFLT, SIGPWR, SIGIO})
    sigaction(s, &fatal, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) sigaction(s, &fatal, nullptr);
}

bool signals_hang_up_pending() { return signalTaken != 0; }

// One past the clock, so that a signal taken at the clock's zero still reads
// as taken: signalTakenMs 0 means none was.
static long long monotonic_ms() { return kit_now_ms() + 1; }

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
