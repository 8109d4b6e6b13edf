// The call log's file on bad ground: a FIFO, a device, a full disk. The
// log is a record, never a reason for the call to wait: it is opened
// without blocking and used only when it is a regular file, and a line
// goes out in one write that never lands glued to a torn line before it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/linux/node/call_log_file.h"
#include "kit/posix/regular_file.h"

int call_log_file_open(int dirFd, const char *where, const char **why) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting
  // for one; a regular file ignores it.
  // Read as well, to see how the file ends; a log we may only write is
  // written all the same.
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = openat(dirFd, where, O_RDWR | flags, 0644);
  if (fd < 0 && errno == EACCES) fd = openat(dirFd, where, O_WRONLY | flags, 0644);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  return kit_keep_regular(fd, why);
}

// A line left torn by a full disk ends where the next one starts: the next
// line begins with a newline of its own.
static bool ends_torn(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  char last = '\n';
  return pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

bool call_log_file_append(int fd, const char *line, size_t length, const char **why) {
  char text[CALL_LOG_LINE_MAX + 1];
  size_t n = 0;
  if (ends_torn(fd)) text[n++] = '\n';
  if (length > sizeof text - n) length = sizeof text - n;
  memcpy(text + n, line, length);
  n += length;
  // Standard error may be a pipe nobody reads: the door's end waits for it
  // no longer than a moment.
  struct pollfd p {fd, POLLOUT, 0};
  if (poll(&p, 1, CALL_LOG_WAIT_MS) != 1 || (p.revents & POLLOUT) == 0) {
    *why = "it takes nothing";
    return false;
  }
  ssize_t written = write(fd, text, n);
  if (written == ssize_t(n)) return true;
  *why = written < 0 ? strerror(errno) : "short write";
  return false;
}
