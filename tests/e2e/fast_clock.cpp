// Loaded into the door with LD_PRELOAD by the e2e tests of the caller's
// time: the calendar clock runs PELLORA_TEST_CLOCK_SPEED times as fast as
// the real one from the moment the door starts, so a call of minutes runs
// in seconds on the real binary. The monotonic clock, which the door's
// timers and polls use, is left alone.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

using clock_gettime_fn = int (*)(clockid_t, struct timespec *);

static clock_gettime_fn real_clock_gettime() {
  static clock_gettime_fn real;
  if (!real) real = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  return real;
}

static long long speed() {
  static long long factor;
  if (!factor) {
    const char *text = getenv("PELLORA_TEST_CLOCK_SPEED");
    factor = text ? atoll(text) : 1;
    if (factor < 1) factor = 1;
  }
  return factor;
}

// Nanoseconds of the real calendar clock at the first look.
static long long started;

static long long fast_now_ns() {
  struct timespec now;
  real_clock_gettime()(CLOCK_REALTIME, &now);
  long long ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
  if (!started) started = ns;
  return started + (ns - started) * speed();
}

extern "C" int clock_gettime(clockid_t id, struct timespec *out) {
  if (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE) return real_clock_gettime()(id, out);
  long long ns = fast_now_ns();
  out->tv_sec = (time_t)(ns / 1000000000LL);
  out->tv_nsec = (long)(ns % 1000000000LL);
  return 0;
}

extern "C" time_t time(time_t *out) {
  time_t now = (time_t)(fast_now_ns() / 1000000000LL);
  if (out) *out = now;
  return now;
}

extern "C" int gettimeofday(struct timeval *out, void *) {
  long long ns = fast_now_ns();
  out->tv_sec = (time_t)(ns / 1000000000LL);
  out->tv_usec = (long)(ns % 1000000000LL / 1000);
  return 0;
}
