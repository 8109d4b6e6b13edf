// Files as the DOS services see them: only regular files are opened, and a
// file's stamp tells whether it changed since it was last read. Shared by
// both hosts, since the scenario tests read real fixture files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/linux/loop/loop.h"

bool operator==(const HostFileStamp &a, const HostFileStamp &b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs &&
         a.regular == b.regular && a.directory == b.directory;
}

static void stamp_from(const struct stat &st, HostFileStamp *stamp) {
  stamp->device = uint64_t(st.st_dev);
  stamp->inode = uint64_t(st.st_ino);
  stamp->size = uint64_t(st.st_size);
  stamp->modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp->regular = S_ISREG(st.st_mode);
  stamp->directory = S_ISDIR(st.st_mode);
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  int64_t latest = stamp->modifiedNs > stamp->changedNs ? stamp->modifiedNs : stamp->changedNs;
  stamp->settled = nowNs - latest > 1000000000;
}

bool host_file_stamp(const char *path, HostFileStamp *stamp) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  stamp_from(st, stamp);
  return true;
}

FILE *host_open_regular(const char *path, HostFileStamp *stamp) {
  // O_NONBLOCK: a FIFO with no writer would hold open() for good.
  int fd = loop_own_fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  // Left non-blocking: a disk file reads the same either way, while a
  // "regular" file that waits for data (/proc/kmsg) ends at what it has
  // instead of holding the door where no hang-up is seen.
  FILE *stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  stamp_from(st, stamp);
  return stream;
}

const char *host_path_kind(const char *path) {
  struct stat st {};
  if (stat(path, &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return nullptr;
}

void host_full_path(const char *path, char *out, int size) {
  char here[4096];
  if (path[0] == '/' || !getcwd(here, sizeof here)) {
    snprintf(out, size_t(size), "%s", path);
    return;
  }
  const char *rest = strncmp(path, "./", 2) == 0 ? path + 2 : path;
  snprintf(out, size_t(size), "%s%s%s", here, strcmp(here, "/") == 0 ? "" : "/", rest);
}

void host_path_trouble(const char *path, char *out, int size) {
  const char *kind = host_path_kind(path);
  int err = 0;
  if (!kind) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      err = errno;
    else
      close(fd);
  }
  if (kind)
    snprintf(out, size_t(size), "it is %s, not a file", kind);
  else
    snprintf(out, size_t(size), "%s", err ? strerror(err) : "");
}
