#include "kit/posix/write_ignored.h"

#include <sys/socket.h>
#include <unistd.h>

void kit_write_ignored(int fd, const void *data, size_t size) {
  ssize_t ignored = write(fd, data, size);
  (void)ignored;
}

void kit_send_ignored(int fd, const void *data, size_t size, int flags) {
  ssize_t ignored = send(fd, data, size, flags | MSG_NOSIGNAL);
  (void)ignored;
}
