#include "kit/posix/write_ignored.h"

#include <unistd.h>

void kit_write_ignored(int fd, const void *data, size_t size) {
  ssize_t ignored = write(fd, data, size);
  (void)ignored;
}
