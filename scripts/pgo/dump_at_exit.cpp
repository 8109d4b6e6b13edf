// Linked into the instrumented door of a profile-guided build only (with
// -Wl,--wrap=_exit): the door leaves through _exit, which skips the exit
// handlers that write the profile, so the profile is written here first.
// A child the door forked (a program's watcher) leaves through _exit too;
// its copy of the counts is the door's up to the fork, not written again.
#include <unistd.h>

extern "C" void __gcov_dump(void);
extern "C" [[noreturn]] void __real__exit(int code);

static const pid_t doorPid = getpid();

extern "C" [[noreturn]] void __wrap__exit(int code) {
  if (getpid() == doorPid) __gcov_dump();
  __real__exit(code);
}
