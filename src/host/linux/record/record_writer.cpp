// The writer thread: one producer (the door), one consumer (this thread),
// the buffer's two counts as the only shared state. The thread sleeps on a
// futex until the door wakes it, which the door does once a large part
// waits or from a timer, never for each send: a key's answer costs the
// call no system call here.
#include "host/linux/record/record_writer.h"

#include "kit/posix/clock.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

static char ring[RECORD_RING_SIZE];
static std::atomic<size_t> produced, consumed;  // counts of bytes, never wrapped
static std::atomic<uint32_t> wakeWord;          // moves on every wake
static std::atomic<uint32_t> finishing, finished;
static std::atomic<int> writeError;
static size_t wokenAt;  // the door's: produced when it last woke the writer
static int fileFd = -1;

static long futex(std::atomic<uint32_t> *word, int op, uint32_t value, const timespec *timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, timeout, nullptr, 0);
}

static void write_out(size_t from, size_t to) {
  while (from < to && writeError.load() == 0) {
    size_t at = from % RECORD_RING_SIZE;
    size_t run = RECORD_RING_SIZE - at;
    if (run > to - from) run = to - from;
    ssize_t n = write(fileFd, ring + at, run);
    if (n > 0) {
      from += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A full disk, a quota, the size a file may have: the recording ends
      // here, and whatever the door still sends is let go.
      writeError.store(n < 0 ? errno : ENOSPC);
    }
  }
  consumed.store(to, std::memory_order_release);
}

static void *writer_main(void *) {
  for (;;) {
    uint32_t seen = wakeWord.load(std::memory_order_acquire);
    size_t to = produced.load(std::memory_order_acquire);
    size_t from = consumed.load(std::memory_order_relaxed);
    if (from != to) {
      write_out(from, to);
      continue;
    }
    if (finishing.load()) break;
    futex(&wakeWord, FUTEX_WAIT_PRIVATE, seen, nullptr);
  }
  close(fileFd);
  finished.store(1);
  futex(&finished, FUTEX_WAKE_PRIVATE, 1, nullptr);
  return nullptr;
}

bool record_writer_start(int fd) {
  fileFd = fd;
  produced = consumed = 0;
  wokenAt = 0;
  // The door's signals are the door's: the writer takes none.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  bool started = pthread_create(&thread, &attr, writer_main, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

size_t record_writer_room() {
  return RECORD_RING_SIZE - (produced.load(std::memory_order_relaxed) -
                             consumed.load(std::memory_order_acquire));
}

void record_writer_wake() {
  wokenAt = produced.load(std::memory_order_relaxed);
  wakeWord.fetch_add(1, std::memory_order_release);
  futex(&wakeWord, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

bool record_writer_put(const char *data, size_t count) {
  size_t at = produced.load(std::memory_order_relaxed);
  size_t place = at % RECORD_RING_SIZE;
  size_t run = RECORD_RING_SIZE - place;
  if (run > count) run = count;
  memcpy(ring + place, data, run);
  memcpy(ring, data + run, count - run);
  produced.store(at + count, std::memory_order_release);
  if (at + count - wokenAt < RECORD_WAKE_AT) return false;
  record_writer_wake();
  return true;
}

int record_writer_error() { return writeError.load(); }

bool record_writer_finish(int waitMs) {
  finishing.store(1);
  record_writer_wake();
  long long end = kit_now_ms() + waitMs;
  while (!finished.load()) {
    long long left = end - kit_now_ms();
    if (left <= 0) return false;
    struct timespec wait {time_t(left / 1000), long(left % 1000) * 1000000L};
    futex(&finished, FUTEX_WAIT_PRIVATE, 0, &wait);
  }
  return true;
}
