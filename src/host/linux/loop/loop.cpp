// The registry and the one poll() of a loop.
#include "host/linux/loop/loop.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>

#include "host/linux/trace/trace.h"
#include "kit/posix/clock.h"

// A loop's tables hold its owner's set of registrations, sized by the owner
// to what it registers: a full one is a fault in the code that a first test
// shows, never a state a caller could handle. Going on would leave a
// descriptor never polled or a hook never run, a process that hangs quietly.
[[noreturn]] static void loop_table_full(const char *what) {
  std::fprintf(stderr, "pellora: the loop's table of %s is full\n", what);
  std::abort();
}

int loop_file_add(Loop &loop, unsigned waits, LoopFileProc proc, void *data) {
  if (loop.held == loop.fileMax) loop_table_full("descriptors");
  // Held slots come first; one added while the next wait's own are named
  // would be taken for one of them.
  if (loop.fileCount != loop.held) loop_table_full("descriptors held, added during a wait");
  loop.files[loop.held] = LoopFile{waits, -1, 0, proc, nullptr, data, -1, nullptr};
  loop.fileCount = ++loop.held;
  return loop.held - 1;
}

void loop_file_watch(Loop &loop, int handle, int fd, short events) {
  if (handle < 0 || handle >= loop.held) return;
  loop.files[handle].fd = fd;
  loop.files[handle].events = events;
}

void loop_file_name(Loop &loop, int handle, const char *name) {
  if (handle >= 0 && handle < loop.held) loop.files[handle].name = name;
}

void loop_file_once(Loop &loop, int fd, short events, LoopOnceProc proc, void *data) {
  if (loop.fileCount == loop.fileMax) loop_table_full("descriptors");
  loop.files[loop.fileCount++] = LoopFile{LOOP_ANY, fd, events, nullptr, proc, data, -1, nullptr};
}

void loop_hook_add(Loop &loop, unsigned waits, LoopHookProc beforeSleep,
                   LoopHookProc afterSleep, void *data) {
  if (loop.hookCount == loop.hookMax) loop_table_full("hooks");
  loop.hooks[loop.hookCount++] = LoopHook{waits, beforeSleep, afterSleep, data};
}

int loop_timer_add(Loop &loop, unsigned waits, int ms, LoopTimerProc proc, void *data) {
  for (int i = 0; i < loop.timerMax; i++) {
    if (loop.timers[i].waits != 0) continue;
    loop.timers[i] = LoopTimer{waits, kit_now_ms() + ms, proc, data};
    return i;
  }
  loop_table_full("timers");
}

void loop_timer_cancel(Loop &loop, int id) {
  if (id >= 0 && id < loop.timerMax) loop.timers[id].waits = 0;
}

void loop_stop(Loop &loop) { loop.stopped = true; }

// The wait's timeout shortened to the first timer of this kind.
static int timeout_with_timers(const Loop &loop, unsigned wait, int timeoutMs) {
  long long now = -1;
  for (int i = 0; i < loop.timerMax; i++) {
    const LoopTimer &timer = loop.timers[i];
    if (!(timer.waits & wait)) continue;
    if (now < 0) now = kit_now_ms();
    long long left = timer.dueMs > now ? timer.dueMs - now : 0;
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = int(left);
  }
  return timeoutMs;
}

static void run_due_timers(Loop &loop, unsigned wait) {
  long long now = -1;
  for (int i = 0; i < loop.timerMax; i++) {
    LoopTimer &timer = loop.timers[i];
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
static void trace_wake(const Loop &loop, unsigned wait, int ready, int err,
                       const struct pollfd *fds) {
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
  for (int i = 0; i < loop.fileCount && ready > 0 && used < int(sizeof text); i++) {
    const LoopFile &file = loop.files[i];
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

// The poll array: one entry per descriptor, so a socket that is both a
// line's input and its output is polled once for both.
static int gather(Loop &loop, unsigned wait, struct pollfd *fds) {
  int n = 0;
  for (int i = 0; i < loop.fileCount; i++) {
    LoopFile &file = loop.files[i];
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
  return n;
}

// What came, to each slot's callback in the order the slots were added.
static void call_back(Loop &loop, const struct pollfd *fds) {
  for (int i = 0; i < loop.fileCount && !loop.stopped; i++) {
    LoopFile &file = loop.files[i];
    // A callback before may have closed this descriptor (a watcher let go).
    if (file.polled < 0 || fds[file.polled].revents == 0 || fds[file.polled].fd != file.fd)
      continue;
    short revents = fds[file.polled].revents;
    if (file.once) file.once(file.fd, revents, file.data);
    else if (file.proc) file.proc(revents, file.data);
  }
}

bool loop_wait(Loop &loop, unsigned wait, int timeoutMs) {
  loop.stopped = false;
  loop.failed = 0;
  for (int i = 0; i < loop.hookCount; i++) {
    const LoopHook &hook = loop.hooks[i];
    if ((hook.waits & wait) && hook.before) hook.before(wait, hook.data);
  }
  if (loop.stopped) {
    if (loop.traced && trace_on()) trace_event("loop stop %s before sleeping", wait_name(wait));
    loop.fileCount = loop.held;
    return false;
  }
  // A loop the size of the door's polls from an array of this wait's own,
  // so a wait made inside a callback (a line's last output waited out while
  // its input is read) leaves this wait's answers as poll() gave them. A
  // larger loop polls from its owner's storage and waits in no callback.
  struct pollfd own[LOOP_FILES];
  struct pollfd *fds = loop.fileMax <= LOOP_FILES ? own : loop.fds;
  int n = gather(loop, wait, fds);
  int ready = poll(fds, nfds_t(n), timeout_with_timers(loop, wait, timeoutMs));
  if (ready < 0) {
    if (errno != EINTR) loop.failed = errno;
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  }
  if (loop.traced && trace_on()) trace_wake(loop, wait, ready, ready < 0 ? errno : 0, fds);
  call_back(loop, fds);
  loop.fileCount = loop.held;
  if (loop.stopped) return false;
  run_due_timers(loop, wait);
  for (int i = 0; i < loop.hookCount; i++) {
    const LoopHook &hook = loop.hooks[i];
    if ((hook.waits & wait) && hook.after) hook.after(wait, hook.data);
  }
  return true;
}
