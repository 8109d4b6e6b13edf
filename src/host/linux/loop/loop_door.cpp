// The door's own loop: fixed tables for the registrations its parts make
// once each at start, and the door's calls on it.
#include <fcntl.h>
#include <unistd.h>

#include "host/linux/loop/loop.h"

static constinit LoopStore<LOOP_FILES, LOOP_HOOKS, LOOP_TIMERS> door{true};
static unsigned outsideMoves;

int loop_file_add(unsigned waits, LoopFileProc proc, void *data) {
  return loop_file_add(door.loop, waits, proc, data);
}
void loop_file_watch(int handle, int fd, short events) {
  loop_file_watch(door.loop, handle, fd, events);
}
void loop_file_name(int handle, const char *name) { loop_file_name(door.loop, handle, name); }
void loop_hook_add(unsigned waits, LoopHookProc beforeSleep, LoopHookProc afterSleep,
                   void *data) {
  loop_hook_add(door.loop, waits, beforeSleep, afterSleep, data);
}
int loop_timer_add(unsigned waits, int ms, LoopTimerProc proc, void *data) {
  return loop_timer_add(door.loop, waits, ms, proc, data);
}
void loop_timer_cancel(int id) { loop_timer_cancel(door.loop, id); }
void loop_stop() { loop_stop(door.loop); }
bool loop_wait(unsigned wait, int timeoutMs) { return loop_wait(door.loop, wait, timeoutMs); }

void loop_outside_moved() { outsideMoves++; }
unsigned loop_outside_moves() { return outsideMoves; }

int loop_own_fd(int fd) {
  if (fd < 0 || fd >= LOOP_OWN_FD_FIRST) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, int(LOOP_OWN_FD_FIRST));
  if (moved < 0) return fd;
  close(fd);
  return moved;
}
