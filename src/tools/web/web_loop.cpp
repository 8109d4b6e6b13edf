// The server's one wait: every descriptor of every part (the HTTP
// server's epoll set, the socket directory, the nodes' connections, the
// signal pipe) in one poll, with the soonest deadline any part has. With
// no browser open nothing has a deadline and the server sleeps here.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "tools/web/web_internal.h"
#include "kit/posix/clock.h"
#include "kit/posix/write_ignored.h"

static int signalPipe[2] = {-1, -1};
static LoopStore<WEB_LOOP_FILES, 1, 1> server;

static void on_signal(int) {
  char byte = 1;
  kit_write_ignored(signalPipe[1], &byte, 1);
}

// A signal asked the server to end: nothing more of this wait is handed over.
static void signal_came(short, void *) { loop_stop(server.loop); }

void web_loop_start() {
  if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) signalPipe[0] = signalPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int slot = loop_file_add(server.loop, LOOP_ANY, signal_came, nullptr);
  loop_file_watch(server.loop, slot, signalPipe[0], POLLIN);
}

static int soonest(int a, int b) { return a < 0 ? b : b < 0 ? a : a < b ? a : b; }

bool web_loop_once() {
  web_http_wait_on(server.loop);  // the epoll set, then the live views' ends
  web_nodes_wait_on(server.loop);
  web_watch_wait_on(server.loop);
  bool looks = web_http_someone_looks();
  int timeout = soonest(soonest(web_http_timeout(), web_nodes_timeout(looks)), web_watch_timeout());
  if (!loop_wait(server.loop, LOOP_ANY, timeout) || server.loop.failed) return false;
  web_nodes_tick(web_http_someone_looks());
  web_watch_tick();
  web_http_tick();
  web_http_run();
  return true;
}
