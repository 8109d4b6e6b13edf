// The real binary with COM1 on a serial device that has no modem lines: a
// pseudo-terminal, as socat or a telnet-to-serial bridge makes one. The
// test holds the master side, as the bridge does, and is the caller.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/write_ignored.h"

namespace {

using Clock = std::chrono::steady_clock;

const Fixture BOARD{{"PELLORA.CFG", config_for("DOOR.SYS")},
                       {"DOOR.SYS", door_sys("COM1:", 30, true)},
                       {"MAIN.MNU", "N,TYPE,NEWS\nR,RUN,./game.sh\nQ,QUIT\n"},
                       {"game.sh", "#!/bin/sh\necho $$ > game.pid\nexec sleep 30\n"},
                       {"MAIN.BBS", "Serial board menu\r\n"},
                       {"NEWS.BBS", "News over the wire\r\n"}};

// The bridge's side of the pseudo-terminal. Its slave is closed at once, as
// a bridge leaves it, so the door is the only one to open it.
class Bridge {
 public:
  Bridge() {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    // Only the test holds the master: the door must not inherit it, or
    // closing it here would not hang up the device.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    path_ = ttyname(slave);
    close(slave);
  }
  ~Bridge() { hang_up(); }
  bool ready() const { return master_ >= 0 && !path_.empty(); }
  const std::string &path() const { return path_; }

  void type(const std::string &keys) {
    kit_write_ignored(master_, keys.data(), keys.size());
  }
  // True once text shows up after what was found last. Until the door opens
  // the slave, the master reads EIO: nobody is on the other side yet.
  bool read_until(const std::string &text, int timeoutMs = 10000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen_.find(text, mark_) == std::string::npos && Clock::now() < end) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0)
        seen_.append(buf, size_t(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    size_t at = seen_.find(text, mark_);
    if (at == std::string::npos) return false;
    mark_ = at + text.size();
    return true;
  }
  const std::string &seen() const { return seen_; }
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
  std::string seen_;
  size_t mark_ = 0;
};

// How the call ends: Q (exit 0), or the bridge closes its side at the menu
// or while a program runs from it (99).
enum class End { Quit, HangUp, HangUpInProgram };

struct DeviceCase {
  const char *name;
  const char *suffix;  // after the device path
  End end;
};

void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

class DeviceLine : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceLine, ACallOnADeviceWithoutModemLines) {
  const DeviceCase &c = GetParam();
  TempDir dir;
  write_files(dir.path(), BOARD);
  Bridge bridge;
  ASSERT_TRUE(bridge.ready());
  e2e::Launch how;
  how.dir = dir.path();
  how.env["PELLORA_COM1"] = bridge.path() + c.suffix;
  pid_t pid = e2e::start_door(how);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(bridge.read_until("Serial board menu")) << bridge.seen();
  EXPECT_TRUE(bridge.read_until("]?")) << bridge.seen();
  bridge.type("N");
  EXPECT_TRUE(bridge.read_until("News over the wire")) << bridge.seen();
  EXPECT_TRUE(bridge.read_until("Hit ENTER")) << bridge.seen();
  bridge.type("\r");
  EXPECT_TRUE(bridge.read_until("]?")) << bridge.seen();
  int code = -2;
  pid_t game = -1;
  switch (c.end) {
    case End::Quit:
      bridge.type("Q");
      code = e2e::wait_exit(pid, 5000);
      EXPECT_EQ(code, 0);
      break;
    case End::HangUpInProgram:
      bridge.type("R");
      game = e2e::read_pid_file(dir.path() + "/game.pid");
      ASSERT_GT(game, 0);
      [[fallthrough]];
    case End::HangUp: {
      auto left = Clock::now();
      bridge.hang_up();
      code = e2e::wait_exit(pid, 5000);
      EXPECT_EQ(code, 99) << "the device's hang-up is the caller's";
      // A second to notice, and room for a loaded or sanitized build to exit.
      EXPECT_LT(Clock::now() - left, std::chrono::milliseconds(1500));
      break;
    }
  }
  if (game > 0) {
    EXPECT_TRUE(e2e::process_gone(game)) << "the program ends with the call";
    if (!e2e::process_gone(game)) kill(game, SIGKILL);
  }
  if (code == -2 && !e2e::process_gone(pid)) {
    kill(pid, SIGKILL);
    e2e::wait_exit(pid, 5000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DeviceLine,
    ::testing::Values(DeviceCase{"PtyQuit", "", End::Quit},
                      DeviceCase{"PtyHangUp", "", End::HangUp},
                      DeviceCase{"PtyHangUpInProgram", "", End::HangUpInProgram},
                      DeviceCase{"ClocalQuit", ",clocal", End::Quit},
                      DeviceCase{"ClocalHangUp", ",clocal", End::HangUp}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
