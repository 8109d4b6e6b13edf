// Where the nodes' attach sockets live: a directory only this user can
// enter, so the socket in it is reachable by nobody else.
#include <errno.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// The shared /tmp may hold a /tmp/pellora-<uid> that another local user
// made first; the user's own home is where nobody else can: the second
// choice, which the door falls back to and the tools also search.
static bool dir_choice(int which, char *out, size_t size, char *reason, size_t reasonSize) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  int written = 0;
  if (runtime && *runtime == '/') {
    if (which != 0) return false;
    written = snprintf(out, size, "%s", runtime);
  } else if (which == 0) {
    written = snprintf(out, size, "/tmp/pellora-%u", unsigned(geteuid()));
  } else if (which == 1) {
    const char *home = getenv("HOME");
    if (home == nullptr || *home != '/') {
      const struct passwd *user = getpwuid(geteuid());
      home = user ? user->pw_dir : nullptr;
    }
    if (home == nullptr || *home != '/') return false;
    written = snprintf(out, size, "%s/.pellora", strcmp(home, "/") == 0 ? "" : home);
  } else {
    return false;
  }
  if (written < 0 || written >= int(size) || size_t(written) + 24 > sizeof(sockaddr_un::sun_path)) {
    snprintf(reason, reasonSize, "%s is too long a path for a socket", runtime ? "XDG_RUNTIME_DIR" : "the directory");
    return false;
  }
  return true;
}

bool attach_socket_dir_choice(int which, char *out, size_t size, bool create, char *reason,
                              size_t reasonSize) {
  errno = ENOENT;
  reason[0] = 0;
  if (!dir_choice(which, out, size, reason, reasonSize)) return false;
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (create && !(runtime && *runtime == '/') && mkdir(out, 0700) != 0 && errno != EEXIST) {
    snprintf(reason, reasonSize, "cannot make %s: %s", out, strerror(errno));
    return false;
  }
  return private_dir(out, reason, reasonSize);
}

bool attach_socket_dir(char *out, size_t size, bool create, char *reason, size_t reasonSize) {
  if (attach_socket_dir_choice(0, out, size, create, reason, reasonSize)) return true;
  int error = errno;
  char first[400];
  snprintf(first, sizeof first, "%s", reason);
  char fallback[300], ignored[400];
  if (attach_socket_dir_choice(1, fallback, sizeof fallback, create, ignored, sizeof ignored)) {
    snprintf(out, size, "%s", fallback);
    if (create) fprintf(stderr, "pellora: warning: %s; the node's socket is in %s\n", first, out);
    return true;
  }
  snprintf(reason, reasonSize, "%s", first);
  errno = error;
  return false;
}

bool attach_node_path(const char *dir, int node, char *out, size_t size) {
  return snprintf(out, size, "%s/pellora-node%d.sock", dir, node) < int(size);
}
