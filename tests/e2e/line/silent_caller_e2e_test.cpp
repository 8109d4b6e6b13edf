// A caller who goes silent without closing: every socket line asks the
// kernel to probe it (keep-alive) and to bound data never acknowledged, so
// such a caller is found within two minutes; and --program-idle ends a
// call whose program has waited too long for a key.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "fixture.h"
#include "session_files.h"

namespace {

namespace fs = std::filesystem;

struct Address {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
};

bool same(const Address &a, const Address &b) {
  return a.length == b.length && memcmp(&a.addr, &b.addr, a.length) == 0;
}

// The socket options the door set on its end of the caller's connection:
// the door's descriptor is copied here (pidfd_getfd) and asked.
struct Options {
  bool found = false;
  int keepAlive = 0, idle = 0, interval = 0, count = 0;
  unsigned userTimeout = 0;
};

Options door_end_options(pid_t door, int callerSide) {
  Options out;
  Address mine;
  if (getsockname(callerSide, reinterpret_cast<sockaddr *>(&mine.addr), &mine.length) != 0)
    return out;
  int pidfd = int(syscall(SYS_pidfd_open, door, 0));
  if (pidfd < 0) return out;
  std::string dir = "/proc/" + std::to_string(door) + "/fd";
  for (const auto &entry : fs::directory_iterator(dir)) {
    int number = std::atoi(entry.path().filename().c_str());
    int fd = int(syscall(SYS_pidfd_getfd, pidfd, number, 0));
    if (fd < 0) continue;
    Address peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer.addr), &peer.length) == 0 &&
        same(peer, mine)) {
      socklen_t n = sizeof(int);
      getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &out.keepAlive, &n);
      n = sizeof(int);
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &out.idle, &n);
      n = sizeof(int);
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &out.interval, &n);
      n = sizeof(int);
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &out.count, &n);
      n = sizeof(unsigned);
      getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &out.userTimeout, &n);
      out.found = true;
    }
    close(fd);
  }
  close(pidfd);
  return out;
}

const Fixture BOARD = {{"PELLORA.CFG", config_for("DOOR.SYS")},
                       {"DOOR.SYS", door_sys("COM1:", 30, false)},
                       {"MAIN.MNU", "Q,QUIT\n"}};

// Probes after a minute of silence, five 10 s apart, and 110 s for data
// never acknowledged: a silent caller is found within two minutes.
void expect_found_within_two_minutes(const Options &o) {
  ASSERT_TRUE(o.found) << "the door's end of the connection";
  EXPECT_EQ(o.keepAlive, 1);
  EXPECT_EQ(o.idle, 60);
  EXPECT_EQ(o.interval, 10);
  EXPECT_EQ(o.count, 5);
  EXPECT_LE(o.idle + o.interval * o.count, 120);
  EXPECT_EQ(o.userTimeout, 110000u);
}

bool pidfd_usable() {
  int pidfd = int(syscall(SYS_pidfd_open, getpid(), 0));
  if (pidfd < 0) return false;
  int fd = int(syscall(SYS_pidfd_getfd, pidfd, 0, 0));
  close(pidfd);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(SilentCaller, ALineTheDoorListensOnProbesItsCaller) {
  if (!pidfd_usable()) GTEST_SKIP() << "pidfd_getfd is not allowed here";
  e2e::Door door(BOARD, ",raw");
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until("]?").find("]?"), std::string::npos);
  // The caller's side is the door's peer: the test's socket.
  int callerSide = -1;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    Address peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer.addr), &peer.length) == 0 &&
        door_end_options(door.pid(), fd).found)
      callerSide = fd;
  }
  ASSERT_GE(callerSide, 0);
  expect_found_within_two_minutes(door_end_options(door.pid(), callerSide));
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(SilentCaller, ASocketTheBoardHandsOverIsProbedToo) {
  if (!pidfd_usable()) GTEST_SKIP() << "pidfd_getfd is not allowed here";
  int board = -1, doorEnd = -1;
  ASSERT_TRUE(e2e::loopback_pair(board, doorEnd));
  TempDir dir("e2e");
  write_files(dir.path(), BOARD);
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"-H", std::to_string(doorEnd)};
  pid_t pid = e2e::start_door(how);
  close(doorEnd);
  std::string seen;
  ASSERT_TRUE(e2e::read_fd_until(board, seen, 0, "]?", 10000)) << seen;
  expect_found_within_two_minutes(door_end_options(pid, board));
  ASSERT_EQ(write(board, "Q", 1), 1);
  EXPECT_EQ(e2e::wait_exit(pid, 10000), 0);
  close(board);
}

TEST(SilentCaller, ALineThatConnectsOutProbesTheBoard) {
  if (!pidfd_usable()) GTEST_SKIP() << "pidfd_getfd is not allowed here";
  int port = e2e::free_port();
  int listener = e2e::listen_tcp(port);
  ASSERT_GE(listener, 0);
  TempDir dir("e2e");
  write_files(dir.path(), BOARD);
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--line", "tcp:127.0.0.1:" + std::to_string(port) + ",raw"};
  pid_t pid = e2e::start_door(how);
  int caller = e2e::accept_within(listener, 10000);
  ASSERT_GE(caller, 0);
  std::string seen;
  ASSERT_TRUE(e2e::read_fd_until(caller, seen, 0, "]?", 10000)) << seen;
  expect_found_within_two_minutes(door_end_options(pid, caller));
  ASSERT_EQ(write(caller, "Q", 1), 1);
  EXPECT_EQ(e2e::wait_exit(pid, 10000), 0);
  close(caller);
  close(listener);
}


// A program that waits for a key that never comes: with --program-idle the
// call ends once it has waited that long, everything the program started
// with it; a key meanwhile starts the count again; without the option it
// waits on.
TEST(ProgramIdle, AProgramWaitingForAKeyEndsTheCallAfterTheBound) {
  Fixture board = BOARD;
  board["MAIN.MNU"] = "R,RUN,./wait.sh\nQ,QUIT\n";
  board["wait.sh"] =
      "#!/bin/sh\necho $$ > wait.pid\nsleep 1000 &\necho $! > child.pid\n"
      "echo WAITING\nread a\necho GOT $a\nread b\n";
  e2e::Launch how;
  how.args = {"--program-idle", "2"};
  e2e::Door door(board, ",raw", how);
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until("]?").find("]?"), std::string::npos);
  door.send("R");
  ASSERT_NE(door.read_until("WAITING").find("WAITING"), std::string::npos);
  auto started = std::chrono::steady_clock::now();
  // A line typed after a second and a half: the program goes on.
  usleep(1500 * 1000);
  door.send("x\r");
  ASSERT_NE(door.read_until("GOT x").find("GOT x"), std::string::npos);
  EXPECT_TRUE(door.closed_by_door(10000));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(3500));  // 1.5 s, then more than 2 s
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  EXPECT_EQ(door.wait_exit(), 99);
  for (const char *file : {"/wait.pid", "/child.pid"}) {
    pid_t pid = e2e::read_pid_file(door.dir() + file);
    ASSERT_GT(pid, 0) << file;
    e2e::wait_gone(pid, 2000);
    EXPECT_TRUE(e2e::process_gone(pid)) << file;
    if (!e2e::process_gone(pid)) kill(pid, SIGKILL);
  }
  std::string log = read_whole_file(door.dir() + "/PELLORA.LOG");
  EXPECT_NE(log.find("end=\"idle time-out in a program\""), std::string::npos) << log;
}

TEST(ProgramIdle, WithoutTheOptionAProgramWaitsOn) {
  Fixture board = BOARD;
  board["MAIN.MNU"] = "R,RUN,./wait.sh\nQ,QUIT\n";
  board["wait.sh"] = "#!/bin/sh\necho WAITING\nread a\necho GOT $a\n";
  e2e::Door door(board, ",raw");
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until("]?").find("]?"), std::string::npos);
  door.send("R");
  ASSERT_NE(door.read_until("WAITING").find("WAITING"), std::string::npos);
  EXPECT_FALSE(door.closed_by_door(4000));
  door.send("y\r");
  ASSERT_NE(door.read_until("GOT y").find("GOT y"), std::string::npos);
  size_t back = door.read_until("", 0, 0).size();
  ASSERT_NE(door.read_until("]?", back).find("]?", back), std::string::npos);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
