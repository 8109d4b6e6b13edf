#include "kit/posix/clock.h"

#include <time.h>

long long kit_now_us() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

long long kit_now_ms() { return kit_now_us() / 1000; }
