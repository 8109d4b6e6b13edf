// The event loop every wait of the door and its tools runs on: each part
// registers the descriptors it waits on (with the events it wants and a
// callback for what came) and its timers, and hooks that run before the
// loop sleeps and after it wakes. One poll() serves them all. The loop
// knows nothing of the parts: it is the bottom room of host/linux.
//
// A loop is a Loop its owner keeps, over tables the owner sizes
// (LoopStore): the door has one, with fixed tables made once at start
// (the loop_* calls without a Loop below); pellora-web, the attach viewer,
// the player and a program's keeper each run one of their own, so a
// process forked from the door never runs the door's registrations.
#pragma once

#include <poll.h>

#include <cstdint>

// The waits the door makes. A registration belongs to some of them: a
// line is served in the door's idle wait and watched for a hang-up while a
// program runs, the sysop's keyboard is read only in the door's wait, the
// signal pipe wakes every wait. A tool's loop has one kind of wait: its
// registrations and its waits say LOOP_ANY.
enum : unsigned {
  LOOP_DOOR = 1u,     // the door is idle (host_wait)
  LOOP_PROGRAM = 2u,  // a program run from the menu owns the lines and the terminal
  LOOP_OPENING = 4u,  // a line is being opened: waiting for a caller or a board
  LOOP_FLUSH = 8u,    // a line's last output is waited out (hang-up, exit, a program)
  LOOP_ANY = LOOP_DOOR | LOOP_PROGRAM | LOOP_OPENING | LOOP_FLUSH,
};

// The door's tables.
// The door holds at most one timer each for the attach server, the
// recorder and a line being opened, and one for each line's held bytes.
enum { LOOP_FILES = 32, LOOP_HOOKS = 8, LOOP_TIMERS = 8 };

// Called with what poll() said of the descriptor (never 0). Two
// registrations of one descriptor are polled once, each told the whole
// answer.
using LoopFileProc = void (*)(short revents, void *data);
// A descriptor of one wait only (loop_file_once) is told which it is.
using LoopOnceProc = void (*)(int fd, short revents, void *data);
// A hook is told which wait is under way.
using LoopHookProc = void (*)(unsigned wait, void *data);
using LoopTimerProc = void (*)(void *data);

struct LoopFile {
  unsigned waits;  // the waits it serves; a slot is held for the loop's life
  int fd;
  short events;
  LoopFileProc proc;
  LoopOnceProc once;  // for a descriptor of the next wait only, else nullptr
  void *data;
  int polled;        // its place in this wait's poll array, -1 when not polled
  const char *name;  // for the trace, nullptr when not named
};

struct LoopHook {
  unsigned waits;
  LoopHookProc before, after;
  void *data;
};

struct LoopTimer {
  unsigned waits;  // 0: the timer is free
  long long dueMs;
  LoopTimerProc proc;
  void *data;
};

struct Loop {
  LoopFile *files;
  struct pollfd *fds;  // one per slot: the poll array of a loop larger than the door's
  int fileMax;
  LoopHook *hooks;
  int hookMax;
  LoopTimer *timers;
  int timerMax;
  bool traced;  // its wakes go to the trace (the door's loop)
  int held;       // slots held for the loop's life; those of the next wait follow
  int fileCount;  // held and next-wait slots
  int hookCount;
  bool stopped;
  int failed;  // errno of the last wait's failed poll(), 0 when it did not fail
};

// A loop with its tables, sized by its owner, in whatever storage the owner
// gives it (the door's is static: no heap).
template <int Files, int Hooks, int Timers>
struct LoopStore {
  LoopFile files[Files]{};
  struct pollfd fds[Files]{};
  LoopHook hooks[Hooks]{};
  LoopTimer timers[Timers]{};
  Loop loop;
  constexpr explicit LoopStore(bool traced = false)
      : loop{files, fds, Files, hooks, Hooks, timers, Timers, traced, 0, 0, 0, false, 0} {}
  LoopStore(const LoopStore &) = delete;  // the loop points into its own tables
};

// A descriptor slot for the given waits, not watched until loop_file_watch
// gives it a descriptor and events; returns its handle. A full table is a
// fault in the code: it says so on standard error and aborts. proc may be
// nullptr for a descriptor that only wakes the wait.
int loop_file_add(Loop &loop, unsigned waits, LoopFileProc proc, void *data);
// What the slot watches from the next poll on, fd -1 for nothing. With
// events 0 the descriptor is still polled: a hang-up or an error comes.
void loop_file_watch(Loop &loop, int handle, int fd, short events);
// The slot's name in the trace's lines ("line in"): a string that stays.
void loop_file_name(Loop &loop, int handle, const char *name);

// A descriptor polled in the next wait only, whatever its kind, after the
// held slots: for a part whose descriptors come and go with its
// connections, which names them afresh before each wait. proc (nullptr: it
// only wakes the wait) is told the descriptor. A full table aborts. A loop
// with such descriptors makes no wait inside its own callbacks.
void loop_file_once(Loop &loop, int fd, short events, LoopOnceProc proc, void *data);

// Hooks run in the order they were added: each before-sleep hook before
// every wait of its kinds (where a part flushes output and says what it
// waits for), each after-sleep hook once the descriptors' callbacks ran.
// Either may be nullptr. A full table aborts, as for the descriptors.
void loop_hook_add(Loop &loop, unsigned waits, LoopHookProc beforeSleep,
                   LoopHookProc afterSleep, void *data);

// A one-shot timer: proc runs after the first wait of its kinds that ends
// at least ms from now; the waits sleep no longer than that. Returns its
// id. A full table aborts, as for the descriptors.
int loop_timer_add(Loop &loop, unsigned waits, int ms, LoopTimerProc proc, void *data);
void loop_timer_cancel(Loop &loop, int id);

// From a before-sleep hook: this wait ends without sleeping (a signal has
// come that the caller of the wait must act on). From a descriptor's
// callback: the wait ends there, without the callbacks, timers and
// after-sleep hooks still to come.
void loop_stop(Loop &loop);

// One wait: the before-sleep hooks, one poll() of every descriptor of this
// kind of wait for at most timeoutMs (-1: until something comes or a timer
// is due), the callbacks of what came and of the timers due, the
// after-sleep hooks. false when it was stopped (before sleeping: no poll,
// no callbacks). A poll() that fails (loop.failed says why; not for a
// signal) calls back no descriptor.
bool loop_wait(Loop &loop, unsigned wait, int timeoutMs);

// --- the door's loop ---------------------------------------------------------------

// The calls above on the door's own loop (LOOP_FILES slots, LOOP_HOOKS
// hooks, LOOP_TIMERS timers), whose wakes go to the trace.
int loop_file_add(unsigned waits, LoopFileProc proc, void *data);
void loop_file_watch(int handle, int fd, short events);
void loop_file_name(int handle, const char *name);
void loop_hook_add(unsigned waits, LoopHookProc beforeSleep, LoopHookProc afterSleep,
                   void *data);
int loop_timer_add(unsigned waits, int ms, LoopTimerProc proc, void *data);
void loop_timer_cancel(int id);
void loop_stop();
bool loop_wait(unsigned wait, int timeoutMs);

// The process's own descriptors sit at LOOP_OWN_FD_FIRST and above, out
// of the low numbers a drop file or a board names for the caller's line:
// the descriptor, moved there (close-on-exec), or as it was when it cannot
// be (a descriptor limit of 100 or less). -1 stays -1.
enum : int { LOOP_OWN_FD_FIRST = 100 };
int loop_own_fd(int fd);

// The world outside may have changed: the door waited, a program ran, a
// key was typed (host_outside_moves reads the count).
void loop_outside_moved();
unsigned loop_outside_moves();
