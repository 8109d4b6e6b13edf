// The real binary connecting out to a board that listens (TCP or a Unix
// socket), walked through a call and hung up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "host/linux/line/line.h"
#include "session_files.h"

namespace {

Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                    {"DOOR.SYS", door_sys("COM1:", 30, true)},
                    {"MAIN.MNU", "Q,QUIT\n"},
                    {"MAIN.BBS", "Hello there\r\n"}};
}

std::filesystem::path scratch(const std::string &name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("pellora-connect-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  write_files(dir, board());
  return dir;
}

// Reads fd until text shows up, the other side closes, or time runs out.
std::string read_until(int fd, const std::string &text, int timeoutMs = 10000) {
  std::string seen;
  e2e::read_fd_until(fd, seen, 0, text, timeoutMs);
  return seen;
}

struct Way {
  const char *name;
  bool unixSocket;
  bool listenLate;  // the board's listener comes up after the door starts
  bool callerQuits;  // Q (exit 0) or the caller's side closes (99)
};

class ConnectOut : public ::testing::TestWithParam<Way> {};

TEST_P(ConnectOut, TheDoorConnectsToTheBoardAndTheCallRuns) {
  const Way w = GetParam();
  auto dir = scratch(w.name);
  std::string path = (dir / "node.sock").string();
  int port = e2e::free_port();
  std::string setting = w.unixSocket ? "unix:" + path : "tcp:127.0.0.1:" + std::to_string(port);
  auto listen_now = [&] { return w.unixSocket ? e2e::listen_unix(path) : e2e::listen_tcp(port); };
  int listener = w.listenLate ? -1 : listen_now();
  e2e::Launch how;
  how.dir = dir.string();
  how.args = {"--line", setting};
  pid_t pid = e2e::start_door(how);
  if (w.listenLate) {
    // A board that listens late: the door's first tries must find nobody.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    listener = listen_now();
  }
  ASSERT_GE(listener, 0);
  int caller = e2e::accept_within(listener, 10000);
  ASSERT_GE(caller, 0);
  std::string seen = read_until(caller, "Enter Selection");
  EXPECT_NE(seen.find("Hello there"), std::string::npos);
  EXPECT_EQ(seen.find('\xFF'), std::string::npos) << "raw by default: no telnet";
  if (w.callerQuits) {
    ASSERT_EQ(write(caller, "q", 1), 1);
    EXPECT_EQ(e2e::wait_exit(pid, 10000), 0);
  } else {
    close(caller);
    caller = -1;
    EXPECT_EQ(e2e::wait_exit(pid, 10000), 99);
  }
  if (caller >= 0) close(caller);
  close(listener);
  // The call log names the kind of line the call came in on.
  std::string log = read_whole_file((dir / "PELLORA.LOG").string());
  std::string kind = w.unixSocket ? " line=COM1:unix " : " line=COM1:tcp ";
  EXPECT_NE(log.find(kind), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConnectOut,
    ::testing::Values(Way{"tcp_quit", false, false, true}, Way{"tcp_hangup", false, false, false},
                      Way{"tcp_late", false, true, true}, Way{"unix_quit", true, false, true},
                      Way{"unix_hangup", true, false, false}, Way{"unix_late", true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A Unix socket path longer than the address can hold is refused at once
// with one line naming it, not tried for the retry time.
TEST(ConnectOutRefused, AUnixPathTooLongForTheAddressExitsOne) {
  auto dir = scratch("long");
  std::string path = "/tmp/" + std::string(120, 'p');
  e2e::Launch how;
  how.dir = dir.string();
  how.args = {"--line", "unix:" + path};
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  const std::string &message = run.err;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(message.find("too long"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  std::filesystem::remove_all(dir);
}

// Nobody listens on the port: the door keeps trying for the whole retry
// time, then says so in one line and exits 1. Takes the retry time.
TEST(ConnectOutRefused, NobodyAnsweringExitsOneAfterTheRetryTime) {
  auto dir = scratch("nobody");
  std::string setting = "tcp:127.0.0.1:" + std::to_string(e2e::free_port());
  e2e::Launch how;
  how.dir = dir.string();
  how.args = {"--line", setting};
  how.alarmSeconds = CONNECT_RETRY_MS / 1000 + 30;  // hang guard
  auto start = std::chrono::steady_clock::now();
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  const std::string &message = run.err;
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_GE(waited.count(), CONNECT_RETRY_MS) << "gave up before the retry time";
  EXPECT_NE(message.find(setting + ": nobody answered within 20 seconds"), std::string::npos)
      << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  std::filesystem::remove_all(dir);
}

}  // namespace
