// The server's one wait: every descriptor of every part (the HTTP
// server's epoll set, the socket directory, the nodes' connections, the
// signal pipe) in one poll, with the soonest deadline any part has. With
// no browser open nothing has a deadline and the server sleeps here.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "tools/web/web_internal.h"
#include "kit/posix/clock.h"
#include "kit/posix/write_ignored.h"

static int signalPipe[2] = {-1, -1};

long long web_now_ms() {
  return kit_now_ms();
}

static void on_signal(int) {
  char byte = 1;
  kit_write_ignored(signalPipe[1], &byte, 1);
}

void web_loop_start() {
  if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) signalPipe[0] = signalPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

static int soonest(int a, int b) { return a < 0 ? b : b < 0 ? a : a < b ? a : b; }

bool web_loop_once() {
  static std::vector<pollfd> fds;
  fds.clear();
  fds.push_back(pollfd{signalPipe[0], POLLIN, 0});
  size_t httpAt = fds.size();
  int httpCount = web_http_poll_fds(fds);  // the epoll set, then the live views' ends
  size_t nodesAt = fds.size();
  int nodesCount = web_nodes_poll_fds(fds);
  size_t watchAt = fds.size();
  int watchCount = web_watch_poll_fds(fds);
  bool looks = web_http_someone_looks();
  int timeout = soonest(soonest(web_http_timeout(), web_nodes_timeout(looks)), web_watch_timeout());
  if (poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR) return false;
  if (fds[0].revents) return false;
  web_http_poll_done(fds.data() + httpAt, size_t(httpCount));
  web_nodes_poll_done(fds.data() + nodesAt, size_t(nodesCount));
  web_watch_poll_done(fds.data() + watchAt, size_t(watchCount));
  web_nodes_tick(web_http_someone_looks());
  web_watch_tick();
  web_http_tick();
  web_http_run();
  return true;
}
