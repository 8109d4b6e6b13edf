// A board that owns a pseudo-terminal and starts the door in a process
// group of its own, not the terminal's foreground: the door must not stop
// itself on the terminal. It serves its caller headless, publishes its
// screen for an attached sysop, and every way a call ends still ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/write_ignored.h"

namespace {

using e2e::process_state;

const char PROMPT[] = "]?";

enum class Ending { CallerHangsUp, BoardSendsTerm, BoardSendsHup };

struct EndingCase {
  const char *name;
  Ending ending;
  int exitCode;
};

// The board both tests start the door on, and the environment it gives.
void write_board(const TempDir &dir) {
  write_files(dir.path(), Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                                  {"DOOR.SYS", door_sys("COM1:", 30, true)},
                                  {"MAIN.MNU", "Q,QUIT\n"},
                                  {"MAIN.BBS", "Background board\r\n"}});
}

std::map<std::string, std::string> board_env(const TempDir &runtime, const char *node, int port) {
  return {{"TERM", "xterm-256color"},
          {"XDG_RUNTIME_DIR", runtime.path()},
          {"SBBSNNUM", node},
          {"PELLORA_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",raw"}};
}

const EndingCase ENDINGS[] = {{"CallerHangsUp", Ending::CallerHangsUp, 99},
                              {"Term", Ending::BoardSendsTerm, 99},
                              {"Hup", Ending::BoardSendsHup, 99}};

class BackgroundGroup : public ::testing::TestWithParam<EndingCase> {};

TEST_P(BackgroundGroup, ServesTheCallerHeadlessAndEndsAsAnywhere) {
  TempDir dir;
  TempDir runtime{"run"};
  write_board(dir);
  int master = -1, terminal = -1;
  ASSERT_TRUE(e2e::open_terminal(master, terminal, 25, 80));
  int port = e2e::free_port();
  e2e::Launch how;
  how.dir = dir.path();
  how.env = board_env(runtime, "4", port);
  how.in = how.out = how.err = how.terminal = terminal;
  how.ownGroup = true;  // not the group the board leaves in the foreground
  pid_t door = -1;
  pid_t board = e2e::start_door_under_board(how, door);
  ASSERT_GT(door, 0);

  int caller = e2e::connect_loopback(port, 300);
  std::string seen;
  bool menu = caller >= 0 && e2e::read_fd_until(caller, seen, 0, PROMPT, 10000);
  EXPECT_TRUE(menu) << "the caller got: " << seen;
  EXPECT_NE(process_state(door), 'T') << "the door stopped itself";
  // The socket comes with the door's first wait, just after the menu.
  struct stat st {};
  bool published = e2e::wait_until(
      [&] { return stat((runtime.path() + "/pellora-node4.sock").c_str(), &st) == 0; }, 2000);
  EXPECT_TRUE(published) << "the screen is not published for an attached sysop";

  auto asked = std::chrono::steady_clock::now();
  switch (GetParam().ending) {
    case Ending::CallerHangsUp: close(caller), caller = -1; break;
    case Ending::BoardSendsTerm: kill(door, SIGTERM); break;
    case Ending::BoardSendsHup: kill(door, SIGHUP); break;
  }
  int code = e2e::wait_exit(board, 10000);
  EXPECT_EQ(code, GetParam().exitCode);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  if (code == -2) {
    kill(door, SIGKILL);
    waitpid(board, nullptr, 0);
  }
  if (caller >= 0) close(caller);
  close(master);
  close(terminal);
}

INSTANTIATE_TEST_SUITE_P(Endings, BackgroundGroup, ::testing::ValuesIn(ENDINGS),
                         [](const ::testing::TestParamInfo<EndingCase> &info) {
                           return std::string(info.param.name);
                         });

// A board that gives the door its terminal's foreground and later takes
// it back, as a board does when the sysop turns to it: the door goes on
// headless without a stop, and the caller's hang-up still ends it.
TEST(BackgroundGroup, TerminalTakenBackLaterLeavesTheDoorRunning) {
  TempDir dir;
  TempDir runtime{"run"};
  write_board(dir);
  int master = -1, terminal = -1;
  ASSERT_TRUE(e2e::open_terminal(master, terminal, 25, 80));
  int port = e2e::free_port();
  e2e::Launch how;
  how.dir = dir.path();
  how.env = board_env(runtime, "5", port);
  how.in = how.out = how.err = e2e::INHERIT;
  int told[2], go[2];
  ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  pid_t board = fork();
  if (board == 0) {
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; fd++) dup2(terminal, fd);
    for (int fd = 3; fd < 1024; fd++)
      if (fd != told[1] && fd != go[0]) close(fd);
    signal(SIGTTOU, SIG_IGN);
    pid_t door = fork();
    if (door == 0) {
      setpgid(0, 0);
      tcsetpgrp(STDIN_FILENO, getpid());
      signal(SIGTTOU, SIG_DFL);
      e2e::exec_door(how);
    }
    setpgid(door, door);
    tcsetpgrp(STDIN_FILENO, door);
    ssize_t ignored = write(told[1], &door, sizeof door);
    char byte;
    ignored = read(go[0], &byte, 1);
    (void)ignored;
    tcsetpgrp(STDIN_FILENO, getpgrp());  // the board's own again
    int status = 0;
    waitpid(door, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  close(told[1]);
  close(go[0]);
  pid_t door = -1;
  if (read(told[0], &door, sizeof door) != sizeof door) door = -1;
  close(told[0]);
  ASSERT_GT(door, 0);
  std::string screen;
  auto drain = [&](int ms) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, ms) <= 0) return;
    char buf[8192];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) screen.append(buf, size_t(n));
  };

  int caller = e2e::connect_loopback(port, 300);
  std::string seen;
  ASSERT_TRUE(caller >= 0 && e2e::read_fd_until(caller, seen, 0, PROMPT, 10000)) << seen;
  for (int i = 0; i < 50 && screen.find("Background") == std::string::npos; i++) drain(20);
  EXPECT_NE(screen.find("Background"), std::string::npos) << "the sysop's screen was not up";

  char byte = 1;
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  e2e::wait_until([&] { return tcgetpgrp(master) == board; }, 2000);
  // The sysop types on the terminal the board now holds, and the caller
  // presses a key that chooses nothing: the door wakes to both.
  kit_write_ignored(master, "x", 1);
  send(caller, "z", 1, MSG_NOSIGNAL);
  for (int i = 0; i < 25; i++) drain(20);
  EXPECT_NE(process_state(door), 'T') << "the door stopped itself";
  struct stat st {};
  bool published = false;
  for (int i = 0; i < 100 && !published; i++) {
    published = stat((runtime.path() + "/pellora-node5.sock").c_str(), &st) == 0;
    if (!published) drain(20);
  }
  EXPECT_TRUE(published) << "the screen is not published for an attached sysop";

  auto asked = std::chrono::steady_clock::now();
  close(caller);
  int code = e2e::wait_exit(board, 10000, drain);
  EXPECT_EQ(code, 99);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  if (code == -2) {
    kill(door, SIGKILL);
    waitpid(board, nullptr, 0);
  }
  close(go[1]);
  close(master);
  close(terminal);
}

}  // namespace
