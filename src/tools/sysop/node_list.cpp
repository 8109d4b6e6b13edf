// `pellora --nodes`: every node that answers on its socket in the runtime
// directory, asked what it is doing now (nothing is guessed from files).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/linux/node/safe_text.h"
#include "tools/sysop/nodes.h"
#include "kit/posix/clock.h"
#include "kit/posix/unix_address.h"

// A node whose program has the line to itself (--run-direct), or that is
// stopped or flooded, does not answer; each is given this long to take the
// connection and say what it does.
enum { NODES_MAX = 256, ANSWER_MS = 1000, CONNECT_RETRY_MS = 20 };

bool node_socket_name(const char *dir, const char *name, int *number, char *path, size_t size) {
  char tail[8] = "";
  if (sscanf(name, "pellora-node%d%7s", number, tail) != 2 || strcmp(tail, ".sock") != 0)
    return false;
  if (!attach_node_path(dir, *number, path, size)) return false;
  return strcmp(strrchr(path, '/') + 1, name) == 0;  // not pellora-node01 or node-1
}

int node_connect(const char *path, bool nonBlocking) {
  sockaddr_un addr;
  if (!kit_unix_address(path, &addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A socket whose listen queue is full refuses a non-blocking connect with
// EAGAIN at once: tried again until the time is up, never waited on.
int node_connect_within(const char *path, int timeoutMs) {
  long long end = kit_now_ms() + timeoutMs;
  int fd;
  while ((fd = node_connect(path, true)) < 0 && (errno == EAGAIN || errno == EINTR)) {
    if (kit_now_ms() >= end) {
      errno = ETIMEDOUT;
      return -1;
    }
    struct timespec pause = {0, CONNECT_RETRY_MS * 1000000L};
    nanosleep(&pause, nullptr);
  }
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The node's answer to "info": its line, or false when it gave none in time.
static bool ask_node(const char *path, char *line, size_t size) {
  long long end = kit_now_ms() + ANSWER_MS;
  int fd = node_connect_within(path, ANSWER_MS);
  if (fd < 0) return false;
  static const char request[] = "info\n";
  bool ok = send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
  char answer[ATTACH_TEXT_MAX];
  size_t got = 0;
  while (ok && got < sizeof answer - 1 && memchr(answer, '\n', got) == nullptr) {
    // Each read waits only for what is left of the node's time.
    long long left = end - kit_now_ms();
    if (left <= 0) break;
    struct timeval wait = {time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ssize_t n = recv(fd, answer + got, sizeof answer - 1 - got, 0);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  answer[got] = 0;
  char *newline = strchr(answer, '\n');
  if (!ok || answer[0] != 'I' || newline == nullptr) return false;
  *newline = 0;
  // Whatever answers on the socket is shown to the sysop: tabs part the
  // fields, every other control becomes harmless.
  line[0] = 0;
  for (char *field = answer + 1; field < newline;) {
    char *tab = static_cast<char *>(memchr(field, '\t', size_t(newline - field)));
    char *fieldEnd = tab ? tab : newline;
    char clean[ATTACH_TEXT_MAX];
    safe_text_copy(clean, sizeof clean, field, size_t(fieldEnd - field));
    size_t used = strlen(line);
    snprintf(line + used, size - used, "%s%s", field == answer + 1 ? "" : "\t", clean);
    field = fieldEnd + 1;
  }
  return true;
}

static int by_number(const void *a, const void *b) {
  return static_cast<const NodeSeen *>(a)->number - static_cast<const NodeSeen *>(b)->number;
}

// The nodes whose sockets are in one directory, added after count.
static int find_in(const char *dir, NodeSeen *nodes, int count, int max) {
  DIR *listing = opendir(dir);
  if (listing == nullptr) return count;
  while (struct dirent *entry = readdir(listing)) {
    if (count == max) continue;
    NodeSeen &seen = nodes[count];
    if (!node_socket_name(dir, entry->d_name, &seen.number, seen.path, sizeof seen.path))
      continue;
    if (ask_node(seen.path, seen.line, sizeof seen.line)) count++;
  }
  closedir(listing);
  return count;
}

// Every place a door may have put its socket: a door falls back to the
// second when another user holds the first.
int node_find_all(NodeSeen *nodes, int max) {
  int count = 0, usable = 0;
  char firstReason[400] = "";
  for (int which = 0; which < ATTACH_DIR_CHOICES; which++) {
    char dir[300], reason[400];
    if (!attach_socket_dir_choice(which, dir, sizeof dir, false, reason, sizeof reason)) {
      if (errno != ENOENT && firstReason[0] == 0)
        snprintf(firstReason, sizeof firstReason, "%s", reason);
      if (errno == ENOENT) usable++;  // no door has made it yet
      continue;
    }
    usable++;
    count = find_in(dir, nodes, count, max);
  }
  if (usable == 0) {
    fprintf(stderr, "pellora: %s\n", firstReason);
    return -1;
  }
  qsort(nodes, size_t(count), sizeof *nodes, by_number);
  return count;
}

// The line (the attach viewer's) is left out; the rest of what the door
// says, one node a row. keys: who types to the caller's program or menu
// besides the local keyboard ("caller", "caller+sysop" while an attached
// viewer holds the node's keyboard); viewers: how many have the page.
void node_print_list(const NodeSeen *nodes, int count) {
  printf("%-5s %-26s %-10s %7s %6s  %-11s %4s  %-22s %-5s %-12s %s\n", "node", "caller",
         "menu", "minutes", "idle", "size", "left", "in", "text", "keys", "viewers");
  for (int i = 0; i < count; i++) {
    AttachInfo info;
    attach_info_parse(nodes[i].line, &info);
    const char *keys = strcmp(info.watchers, "-") == 0       ? "-"
                       : strcmp(info.keyboard, "sysop") == 0 ? "caller+sysop"
                                                             : "caller";
    printf("%-5s %-26s %-10s %7s %5ss  %-11s %4s  %-22s %-5s %-12s %s\n", info.node,
           info.caller, info.menu, info.minutesOn, info.idle, info.size, info.minutesLeft,
           info.doing, info.encoding, keys, info.watchers);
  }
}

int host_list_nodes() {
  static NodeSeen nodes[NODES_MAX];
  int count = node_find_all(nodes, NODES_MAX);
  if (count < 0) return 0;
  if (count == 0) {
    printf("No node is running.\n");
    return 0;
  }
  node_print_list(nodes, count);
  return 0;
}
