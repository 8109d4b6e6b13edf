#include "kit/posix/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

int kit_keep_regular(int fd, const char **why) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "not a regular file";
    return -1;
  }
  return fd;
}
