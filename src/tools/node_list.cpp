// `pellora --nodes`: every node that answers on its socket in the runtime
// directory, asked what it is doing now (nothing is guessed from files).
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "tools/nodes.h"

enum { NODES_MAX = 256, ANSWER_MS = 2000 };

bool node_socket_name(const char *dir, const char *name, int *number, char *path, size_t size) {
  char tail[8] = "";
  if (sscanf(name, "pellora-node%d%7s", number, tail) != 2 || strcmp(tail, ".sock") != 0)
    return false;
  if (!attach_node_path(dir, *number, path, size)) return false;
  return strcmp(strrchr(path, '/') + 1, name) == 0;  // not pellora-node01 or node-1
}

int node_connect(const char *path, bool nonBlocking) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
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

// The node's answer to "info": its line, or false when it gave none in time.
static bool ask_node(const char *path, char *line, size_t size) {
  int fd = node_connect(path);
  if (fd < 0) return false;
  static const char request[] = "info\n";
  bool ok = send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
  char answer[ATTACH_TEXT_MAX];
  size_t got = 0;
  while (ok && got < sizeof answer - 1 && memchr(answer, '\n', got) == nullptr) {
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, ANSWER_MS) <= 0) break;
    ssize_t n = recv(fd, answer + got, sizeof answer - 1 - got, 0);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  answer[got] = 0;
  char *newline = strchr(answer, '\n');
  if (!ok || answer[0] != 'I' || newline == nullptr) return false;
  *newline = 0;
  snprintf(line, size, "%s", answer + 1);
  return true;
}

static int by_number(const void *a, const void *b) {
  return static_cast<const NodeSeen *>(a)->number - static_cast<const NodeSeen *>(b)->number;
}

int node_find_all(NodeSeen *nodes, int max) {
  char dir[300], reason[400];
  if (!attach_socket_dir(dir, sizeof dir, false, reason, sizeof reason)) {
    if (errno == ENOENT) return 0;  // no door has made it yet
    fprintf(stderr, "pellora: %s\n", reason);
    return -1;
  }
  DIR *listing = opendir(dir);
  if (listing == nullptr) return 0;
  int count = 0;
  while (struct dirent *entry = readdir(listing)) {
    if (count == max) continue;
    NodeSeen &seen = nodes[count];
    if (!node_socket_name(dir, entry->d_name, &seen.number, seen.path, sizeof seen.path))
      continue;
    if (ask_node(seen.path, seen.line, sizeof seen.line)) count++;
  }
  closedir(listing);
  qsort(nodes, size_t(count), sizeof *nodes, by_number);
  return count;
}

void node_print_list(const NodeSeen *nodes, int count) {
  printf("%-5s %-26s %-10s %7s %6s  %s\n", "node", "caller", "menu", "minutes", "idle", "size");
  for (int i = 0; i < count; i++) {
    char line[sizeof nodes[i].line];
    snprintf(line, sizeof line, "%s", nodes[i].line);
    // The sixth field, the line, is the attach viewer's; the list shows the size.
    const char *field[7] = {"", "", "", "", "", "", ""};
    char *rest = line;
    for (int f = 0; f < 7 && rest; f++) {
      field[f] = rest;
      rest = strchr(rest, '\t');
      if (rest) *rest++ = 0;
    }
    printf("%-5s %-26s %-10s %7s %5ss  %s\n", field[0], field[1], field[2], field[3], field[4],
           field[6]);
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
