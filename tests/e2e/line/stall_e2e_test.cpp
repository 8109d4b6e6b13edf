// A caller who stops reading during a long TYPE while the sysop types at
// the door's screen: the door sleeps while its output waits, however many
// keys wait with it. The real binary, its screen on a pseudo-terminal and
// the caller on a loopback socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"

namespace {

using e2e::cpu_seconds;

// Reads what the screen wrote for the given time.
void drain(int master, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[65536];
  for (;;) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) return;
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, left) > 0 && read(master, buf, sizeof buf) <= 0) return;
  }
}

TEST(StalledCaller, SysopKeysDoNotMakeTheDoorSpin) {
  TempDir dir;
  std::string big;
  const std::string line = "The quick brown fox jumps over the lazy dog, again and again.\r\n";
  while (big.size() < 8u * 1024 * 1024) big += line;
  write_files(dir.path(), {{"PELLORA.CFG", config_for("DOOR.SYS")},
                                {"DOOR.SYS", door_sys("COM1:", 60, false)},
                                {"MAIN.MNU", "T,TYPE,BIG\r\nQ,QUIT\r\n"},
                                {"BIG.BBS", big}});
  int port = e2e::free_port();
  int master = -1, terminal = -1;
  ASSERT_TRUE(e2e::open_terminal(master, terminal, 30, 100));
  e2e::Launch how;
  how.dir = dir.path();
  how.env = {{"TERM", "xterm-256color"},
             {"PELLORA_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",raw"}};
  how.in = how.out = how.err = how.terminal = terminal;
  pid_t door = e2e::start_door(how);
  close(terminal);
  ASSERT_GE(door, 0);
  int caller = -1;
  for (int i = 0; i < 500 && caller < 0; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;  // before connecting, so the stall comes soon
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      caller = s;
    } else {
      close(s);
      drain(master, 10);
    }
  }
  ASSERT_GE(caller, 0);
  std::string got;
  char buf[4096];
  while (got.find("]?") == std::string::npos) {
    drain(master, 20);
    pollfd fd{caller, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      ssize_t n = recv(caller, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  ASSERT_NE(got.find("]?"), std::string::npos);
  ASSERT_EQ(send(caller, "T", 1, 0), 1);
  // The caller reads no more: once every buffer on the way is full the door
  // has nothing to do (a slow build takes longer to get there).
  double settled = cpu_seconds(door);
  for (int i = 0; i < 40; i++) {
    drain(master, 500);
    double now = cpu_seconds(door);
    if (now - settled < 0.05) break;
    settled = now;
  }
  double before = cpu_seconds(door);
  for (const char *key : {"a", "\003", "\033", "b"}) {
    ASSERT_EQ(write(master, key, 1), 1);
    drain(master, 500);
  }
  double used = cpu_seconds(door) - before;
  // A door that spins on a waiting key uses the whole two seconds.
  EXPECT_LT(used, 0.5) << "the door spun while its output waited";
  kill(door, SIGKILL);
  waitpid(door, nullptr, 0);
  close(caller);
  close(master);
}

}  // namespace
