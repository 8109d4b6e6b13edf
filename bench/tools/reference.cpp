// The native programs that the door's whole-process figures stand beside,
// each the least a program can do for the same job:
//   reference greet PORT TEXT  listen on a loopback port, send TEXT to the
//                              first caller in one write, wait for it to go
//   reference greet-fd FD TEXT send TEXT on an inherited socket in one
//                              write, wait for the other side to go
//   reference idle SECONDS     sleep in poll() with nothing to watch
//   reference echo PORT        echo every byte of the first caller back
// The bench_reference target, run by bench/run.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

static int accept_one(int port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0)
    exit(3);
  int s = accept(listener, nullptr, nullptr);
  close(listener);
  if (s < 0) exit(4);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return s;
}

static void drain_until_closed(int s) {
  char buf[4096];
  while (read(s, buf, sizeof buf) > 0) {
  }
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "greet") == 0) {
    int s = accept_one(atoi(argv[2]));
    if (write(s, argv[3], strlen(argv[3])) < 0) return 5;
    drain_until_closed(s);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "greet-fd") == 0) {
    int s = atoi(argv[2]);
    if (write(s, argv[3], strlen(argv[3])) < 0) return 5;
    drain_until_closed(s);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "idle") == 0) {
    poll(nullptr, 0, atoi(argv[2]) * 1000);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "echo") == 0) {
    int s = accept_one(atoi(argv[2]));
    char buf[4096];
    ssize_t n;
    while ((n = read(s, buf, sizeof buf)) > 0)
      if (write(s, buf, size_t(n)) != n) return 5;
    return 0;
  }
  return 2;
}
