// The registry and the one poll() of the Linux host.
#include "host/linux/loop/loop.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/linux/trace/trace.h"
#include "kit/posix/clock.h"

struct LoopFile {
  unsigned waits;  // the waits it serves; a slot is held for the process's life
  int fd;
  short events;
  LoopFileProc proc;
  void *data;
  int polled;  // its place in this wait's poll array, -1 when not polled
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

static LoopFile files[LOOP_FILES];
static int fileCount;
static LoopHook hooks[LOOP_HOOKS];
static int hookCount;
static LoopTimer timers[LOOP_TIMERS];
static bool stopped;
static unsigned outsideMoves;

// The tables hold the door's fixed set of registrations, made once each at
// start: a full one is the same on every run, a fault in the code that a
// first test shows, never a state a caller could handle. Going on would leave
// a descriptor never polled or a hook never run, a door that hangs quietly.
[[noreturn]] static void loop_table_full(const char *what) {
  std::fprintf(stderr, "pellora: the loop's table of %s is full\n", what);
  std::abort();
}

int loop_file_add(unsigned waits, LoopFileProc proc, void *data) {
  if (fileCount == LOOP_FILES) loop_table_full("descriptors");
  files[fileCount] = LoopFile{waits, -1, 0, proc, data, -1, nullptr};
  return fileCount++;
}

void loop_file_watch(int handle, int fd, short events) {
  if (handle < 0 || handle >= fileCount) return;
  files[handle].fd = fd;
  files[handle].events = events;
}

void loop_file_name(int handle, const char *name) {
  if (handle >= 0 && handle < fileCount) files[handle].name = name;
}

void loop_hook_add(unsigned waits, LoopHookProc beforeSleep, LoopHookProc afterSleep,
                   void *data) {
  if (hookCount == LOOP_HOOKS) loop_table_full("hooks");
  hooks[hookCount++] = LoopHook{waits, beforeSleep, afterSleep, data};
}

int loop_timer_add(unsigned waits, int ms, LoopTimerProc proc, void *data) {
  for (int i = 0; i < LOOP_TIMERS; i++) {
    if (timers[i].waits != 0) continue;
    timers[i] = LoopTimer{waits, kit_now_ms() + ms, proc, data};
    return i;
  }
  return -1;
}

void loop_timer_cancel(int id) {
  if (id >= 0 && id < LOOP_TIMERS) timers[id].waits = 0;
}

void loop_stop() { stopped = true; }

// The wait's timeout shortened to the first timer of this kind.
static int timeout_with_timers(unsigned wait, int timeoutMs) {
  long long now = -1;
  for (const LoopTimer &timer : timers) {
    if (!(timer.waits & wait)) continue;
    if (now < 0) now = kit_now_ms();
    long long left = timer.dueMs > now ? timer.dueMs - now : 0;
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = int(left);
  }
  return timeoutMs;
}

static void run_due_timers(unsigned wait) {
  long long now = -1;
  for (LoopTimer &timer : timers) {
    if (!(timer.waits & wait)) continue;
    if (now < 0) now = kit_now_ms();
    if (timer.dueMs > now) continue;
    timer.waits = 0;  // free before the call: the callback may add it again
    timer.proc(timer.data);
  }
}

static const char *wait_name(unsigned wait) {
  switch (wait) {
    case LOOP_DOOR: return "door";
    case LOOP_PROGRAM: return "program";
    case LOOP_OPENING: return "opening";
    case LOOP_FLUSH: return "flush";
  }
  return "?";
}

// Why the wait ended, for the trace: every descriptor that woke it (by the
// name its slot was given) with what poll() said, or the time running out,
// or a signal.
static void trace_wake(unsigned wait, int ready, int err, const struct pollfd *fds) {
  char text[TRACE_LINE_MAX];
  int used = snprintf(text, sizeof text, "loop wake %s", wait_name(wait));
  if (ready == 0) used += snprintf(text + used, sizeof text - size_t(used), " timeout");
  if (ready < 0)
    used += snprintf(text + used, sizeof text - size_t(used), " %s",
                     err == EINTR ? "signal" : "error");
  static const struct {
    short bit;
    const char *word;
  } words[] = {{POLLIN, "readable"}, {POLLOUT, "writable"}, {POLLRDHUP, "closed"},
               {POLLHUP, "hang-up"},  {POLLERR, "error"},    {POLLNVAL, "bad-fd"}};
  bool first = true;
  for (int i = 0; i < fileCount && ready > 0 && used < int(sizeof text); i++) {
    const LoopFile &file = files[i];
    if (file.polled < 0 || fds[file.polled].revents == 0) continue;
    used += snprintf(text + used, sizeof text - size_t(used), "%s %s fd %d",
                     first ? ":" : ",", file.name ? file.name : "file", file.fd);
    first = false;
    for (const auto &w : words)
      if ((fds[file.polled].revents & w.bit) && used < int(sizeof text))
        used += snprintf(text + used, sizeof text - size_t(used), " %s", w.word);
  }
  trace_event("%s", text);
}

bool loop_wait(unsigned wait, int timeoutMs) {
  stopped = false;
  for (int i = 0; i < hookCount; i++)
    if ((hooks[i].waits & wait) && hooks[i].before) hooks[i].before(wait, hooks[i].data);
  if (stopped) {
    if (trace_on()) trace_event("loop stop %s before sleeping", wait_name(wait));
    return false;
  }
  // One entry per descriptor: a socket that is both a line's input and its
  // output is polled once for both.
  struct pollfd fds[LOOP_FILES];
  int n = 0;
  for (int i = 0; i < fileCount; i++) {
    LoopFile &file = files[i];
    file.polled = -1;
    if (!(file.waits & wait) || file.fd < 0) continue;
    for (int j = 0; j < n && file.polled < 0; j++) {
      if (fds[j].fd != file.fd) continue;
      fds[j].events |= file.events;
      file.polled = j;
    }
    if (file.polled >= 0) continue;
    fds[n] = pollfd{file.fd, file.events, 0};
    file.polled = n++;
  }
  int ready = poll(fds, nfds_t(n), timeout_with_timers(wait, timeoutMs));
  if (ready < 0) {
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  }
  if (trace_on()) trace_wake(wait, ready, ready < 0 ? errno : 0, fds);
  for (int i = 0; i < fileCount; i++) {
    LoopFile &file = files[i];
    // A callback before may have closed this descriptor (a watcher let go).
    if (file.polled < 0 || fds[file.polled].revents == 0 || fds[file.polled].fd != file.fd)
      continue;
    file.proc(fds[file.polled].revents, file.data);
  }
  run_due_timers(wait);
  for (int i = 0; i < hookCount; i++)
    if ((hooks[i].waits & wait) && hooks[i].after) hooks[i].after(wait, hooks[i].data);
  return true;
}

void loop_outside_moved() { outsideMoves++; }
unsigned loop_outside_moves() { return outsideMoves; }

int loop_own_fd(int fd) {
  if (fd < 0 || fd >= LOOP_OWN_FD_FIRST) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, int(LOOP_OWN_FD_FIRST));
  if (moved < 0) return fd;
  close(fd);
  return moved;
}
