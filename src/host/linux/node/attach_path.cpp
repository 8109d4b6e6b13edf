// Where the nodes' attach sockets live: a directory only this user can
// enter, so the socket in it is reachable by nobody else.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/linux/node/attach_socket.h"

static bool private_dir(const char *dir, char *reason, size_t reasonSize) {
  struct stat st {};
  if (lstat(dir, &st) != 0) {
    int error = errno;
    snprintf(reason, reasonSize, "%s: %s", dir, strerror(error));
    errno = error;  // the node list tells a missing directory from a bad one
    return false;
  }
  errno = EACCES;
  if (!S_ISDIR(st.st_mode)) {
    snprintf(reason, reasonSize, "%s is not a directory", dir);
    return false;
  }
  if (st.st_uid != geteuid()) {
    snprintf(reason, reasonSize, "%s belongs to another user", dir);
    return false;
  }
  if (st.st_mode & 077) {
    snprintf(reason, reasonSize, "%s is open to other users (mode %03o)", dir,
             unsigned(st.st_mode & 0777));
    return false;
  }
  return true;
}

bool attach_socket_dir(char *out, size_t size, bool create, char *reason, size_t reasonSize) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    if (snprintf(out, size, "%s", runtime) >= int(size)) {
      snprintf(reason, reasonSize, "XDG_RUNTIME_DIR is too long");
      return false;
    }
    return private_dir(out, reason, reasonSize);
  }
  if (snprintf(out, size, "/tmp/pellora-%u", unsigned(geteuid())) >= int(size)) return false;
  if (create && mkdir(out, 0700) != 0 && errno != EEXIST) {
    snprintf(reason, reasonSize, "cannot make %s: %s", out, strerror(errno));
    return false;
  }
  return private_dir(out, reason, reasonSize);
}

bool attach_node_path(const char *dir, int node, char *out, size_t size) {
  return snprintf(out, size, "%s/pellora-node%d.sock", dir, node) < int(size);
}
