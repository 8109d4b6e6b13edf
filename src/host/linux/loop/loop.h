// The Linux host's one event loop: each part of the host registers the
// descriptors it waits on (with the events it wants and a callback for
// what came) and its timers, and hooks that run before the loop sleeps and
// after it wakes. One poll() serves them all. The loop knows nothing of
// the parts: it is the bottom room of host/linux.
#pragma once

#include <poll.h>

#include <cstdint>

// The waits the process makes. A registration belongs to some of them: a
// line is served in the door's idle wait and watched for a hang-up while a
// program runs, the sysop's keyboard is read only in the door's wait, the
// signal pipe wakes every wait.
enum : unsigned {
  LOOP_DOOR = 1u,     // the door is idle (host_wait)
  LOOP_PROGRAM = 2u,  // a program run from the menu owns the lines and the terminal
  LOOP_OPENING = 4u,  // a line is being opened: waiting for a caller or a board
  LOOP_FLUSH = 8u,    // a line's last output is waited out (hang-up, exit, a program)
  LOOP_ANY = LOOP_DOOR | LOOP_PROGRAM | LOOP_OPENING | LOOP_FLUSH,
};

enum { LOOP_FILES = 32, LOOP_HOOKS = 8, LOOP_TIMERS = 4 };

// Called with what poll() said of the descriptor (never 0). Two
// registrations of one descriptor are polled once, each told the whole
// answer.
using LoopFileProc = void (*)(short revents, void *data);
// A hook is told which wait is under way.
using LoopHookProc = void (*)(unsigned wait, void *data);
using LoopTimerProc = void (*)(void *data);

// A descriptor slot for the given waits, not watched until loop_file_watch
// gives it a descriptor and events; returns its handle. A full table is a
// fault in the door: it says so on standard error and aborts.
int loop_file_add(unsigned waits, LoopFileProc proc, void *data);
// What the slot watches from the next poll on, fd -1 for nothing. With
// events 0 the descriptor is still polled: a hang-up or an error comes.
void loop_file_watch(int handle, int fd, short events);

// The slot's name in the trace's lines ("line in"): a string that stays.
void loop_file_name(int handle, const char *name);

// Hooks run in the order they were added: each before-sleep hook before
// every wait of its kinds (where a part flushes output and says what it
// waits for), each after-sleep hook once the descriptors' callbacks ran.
// Either may be nullptr. A full table aborts, as for the descriptors.
void loop_hook_add(unsigned waits, LoopHookProc beforeSleep, LoopHookProc afterSleep,
                   void *data);

// A one-shot timer: proc runs after the first wait of its kinds that ends
// at least ms from now; the waits sleep no longer than that. Returns its
// id, -1 when every timer is in use.
int loop_timer_add(unsigned waits, int ms, LoopTimerProc proc, void *data);
void loop_timer_cancel(int id);

// From a before-sleep hook: this wait ends without sleeping (a signal has
// come that the caller of the wait must act on).
void loop_stop();

// One wait: the before-sleep hooks, one poll() of every descriptor of this
// kind of wait for at most timeoutMs (-1: until something comes or a timer
// is due), the callbacks of what came and of the timers due, the
// after-sleep hooks. false when a hook stopped it before sleeping (no
// poll, no callbacks).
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
