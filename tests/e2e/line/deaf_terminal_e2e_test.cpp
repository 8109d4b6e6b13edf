// A board that keeps the door's terminal but never reads it (it reads only
// the caller's socket): the sysop's screen fills that terminal and must
// never hold up the call.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>
#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

// A program that writes without end, in colour, for the caller and the
// sysop's screen alike.
const char *FLOOD_SCRIPT =
    "#!/bin/sh\n"
    "echo $$ > flood.pid\n"
    "while :; do printf '\\033[1;33mA program that writes and writes \\033[0m%s\\n' $$; done\n";

// A door whose sysop's screen is on a terminal that nobody reads, with a
// caller on a loopback line; TYPE shows a screenful of colour, and each
// display of it redraws the sysop's page.
struct DeafDoor {
  std::filesystem::path dir;
  int master = -1;
  pid_t pid = -1;
  int sock = -1;
  std::string seen;

  DeafDoor() {
    std::string news;
    for (int i = 1; i <= 60; i++)
      news += "\x1b[1;3" + std::to_string(i % 8) + "mNews line " + std::to_string(i) +
              " with some words to make it long enough\x1b[0m\r\n";
    news += "END OF NEWS\r\n";
    dir = std::filesystem::temp_directory_path() /
          ("pellora-deaf-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    write_files(dir, {{"PELLORA.CFG", config_for("DOOR.SYS")},
                           {"DOOR.SYS", door_sys("COM1:", 30, true)},
                           {"MAIN.MNU", "T,TYPE,NEWS\nF,RUN,./flood.sh\nQ,QUIT\n"},
                           {"NEWS.ANS", news},
                           {"flood.sh", FLOOD_SCRIPT}});
    int slave = -1;
    struct winsize size = {30, 100, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
    int port = e2e::free_port();
    e2e::Launch how;
    how.dir = dir.string();
    how.env = {{"TERM", "xterm"},  // the sysop's screen on the terminal
               {"PELLORA_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",raw"}};
    how.in = slave;
    how.out = slave;
    pid = e2e::start_door(how);
    close(slave);
    sock = e2e::connect_loopback(port);
  }
  // A door stuck on its terminal would outlive a failed check.
  ~DeafDoor() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (sock >= 0) close(sock);
    if (master >= 0) close(master);  // only now: the terminal was there all along, unread
    std::filesystem::remove_all(dir);
  }
  // Reads the caller's side until text shows up after what was seen before.
  bool read_until(const std::string &text, int timeoutMs) {
    return e2e::read_fd_until(sock, seen, seen.size(), text, timeoutMs);
  }
  // Q, and the door's exit code.
  int quit() {
    if (write(sock, "Q", 1) != 1) return -3;
    int code = e2e::wait_exit(pid, 10000);
    if (code != -2) pid = -1;  // reaped
    return code;
  }
};

TEST(DeafTerminal, TheCallRunsWhenNobodyReadsTheSysopsTerminal) {
  DeafDoor door;
  ASSERT_GE(door.master, 0);
  ASSERT_GE(door.sock, 0);
  ASSERT_TRUE(door.read_until("Enter Selection", 10000));
  // Thirty screens fill a terminal's buffer several times over; the call
  // goes on after one short wait for the terminal.
  for (int round = 0; round < 30; round++) {
    ASSERT_EQ(write(door.sock, "T", 1), 1);
    ASSERT_TRUE(door.read_until("Hit ENTER", 10000)) << "stalled in round " << round;
    ASSERT_EQ(write(door.sock, "\r", 1), 1);
    ASSERT_TRUE(door.read_until("Enter Selection", 10000)) << "round " << round;
  }
  EXPECT_EQ(door.quit(), 0);
}

// A program floods the caller and the sysop's screen, which nobody reads,
// and the caller hangs up after this long: at once, while a write to the
// full terminal waits out its watchdog, and once the terminal is let go.
class DeafTerminalRun : public ::testing::TestWithParam<int> {};

// The caller's hang-up still ends the call and the program within the
// second.
TEST_P(DeafTerminalRun, AHangUpDuringAProgramEndsTheCall) {
  DeafDoor door;
  ASSERT_GE(door.master, 0);
  ASSERT_GE(door.sock, 0);
  ASSERT_TRUE(door.read_until("Enter Selection", 10000));
  ASSERT_EQ(write(door.sock, "F", 1), 1);
  ASSERT_TRUE(door.read_until("A program that writes", 10000));
  pid_t program = e2e::read_pid_file((door.dir / "flood.pid").string());
  ASSERT_GT(program, 0);
  e2e::read_fd_until(door.sock, door.seen, door.seen.size(), "\001never", GetParam());
  door.seen.clear();
  auto left = std::chrono::steady_clock::now();
  close(door.sock);
  door.sock = -1;
  int code = e2e::wait_exit(door.pid, 10000);
  if (code != -2) door.pid = -1;  // reaped
  EXPECT_EQ(code, 99);
  EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(1500));
  e2e::wait_gone(program, 1000);
  EXPECT_TRUE(e2e::process_gone(program));
  if (!e2e::process_gone(program)) kill(program, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(HangUpAfterMs, DeafTerminalRun, ::testing::Values(0, 500, 3000));

// Whether the door sits in its idle poll, waiting for a key: seen there
// at a few looks in a row (curses' own polls while it draws take no time).
bool door_idle(pid_t pid, int timeoutMs) {
  int inPoll = 0;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    wchan >> where;
    inPoll = where.find("poll") != std::string::npos ? inPoll + 1 : 0;
    if (inPoll == 3) return true;
    usleep(20000);
  }
  return false;
}

// The caller's answer leaves before the sysop's page is drawn: the display
// whose redraw finds the terminal full, and waits out the terminal's
// two-second watchdog, still reaches the caller at once. Each key goes to
// a door that waits for it, so only the drawing of its own answer could
// hold that answer up.
TEST(DeafTerminal, TheCallersAnswerDoesNotWaitForTheSysopsTerminal) {
  DeafDoor door;
  ASSERT_GE(door.master, 0);
  ASSERT_GE(door.sock, 0);
  ASSERT_TRUE(door.read_until("Enter Selection", 10000));
  for (int round = 0; round < 30; round++) {
    for (const auto &[key, answer] : {std::pair{"T", "Hit ENTER"}, {"\r", "Enter Selection"}}) {
      ASSERT_TRUE(door_idle(door.pid, 10000)) << "round " << round;
      ASSERT_EQ(write(door.sock, key, 1), 1);
      // Well under the watchdog's two seconds, and ample for one screen.
      ASSERT_TRUE(door.read_until(answer, 1500)) << answer << " held up in round " << round;
    }
  }
  EXPECT_EQ(door.quit(), 0);
}

// A local session on a pseudo-terminal: the local screen is drawn there
// (the status row shows it is the sysop's screen, not a caller's), and when
// its far side closes the call ends at once rather than at the idle
// time-out, whether or not it is the door's controlling terminal (only
// that one sends SIGHUP). Speed 0 makes the session local whatever line
// its port has: COM1 with PELLORA_COM1 unset is a stdio line, which must
// not take the sysop's terminal for the caller's.
struct LocalTerminalCase {
  const char *label;
  const char *port;
  bool controlling;
};

class LocalSessionTerminal : public ::testing::TestWithParam<LocalTerminalCase> {};

TEST_P(LocalSessionTerminal, ShowsTheLocalScreenAndEndsWhenTheTerminalGoes) {
  const LocalTerminalCase &c = GetParam();
  TempDir dir;
  write_files(dir.path(), Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                                  {"DOOR.SYS", door_sys_file({{1, c.port}, {2, "0"}})},
                                  {"MAIN.MNU", "Q,QUIT\r\n"},
                                  {"MAIN.BBS", "Local board\r\n"}});
  int master = -1, terminal = -1;
  ASSERT_TRUE(e2e::open_terminal(master, terminal, 25, 80));
  e2e::Launch how;
  how.dir = dir.path();
  how.env = {{"TERM", "xterm-256color"}};
  how.in = how.out = how.err = terminal;
  if (c.controlling) how.terminal = terminal;
  how.alarmSeconds = 30;
  pid_t pid = e2e::start_door(how);
  close(terminal);
  std::string seen;
  ASSERT_TRUE(e2e::read_fd_until(master, seen, 0, "Local board", 10000)) << seen;
  EXPECT_NE(seen.find("PELLORA v"), std::string::npos) << "no local screen: " << seen;
  auto closed = std::chrono::steady_clock::now();
  close(master);
  EXPECT_EQ(e2e::wait_exit(pid, 10000), 99);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(3));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, LocalSessionTerminal,
    ::testing::Values(LocalTerminalCase{"Com0NotItsOwn", "COM0:", false},
                      LocalTerminalCase{"Com1SpeedZeroNotItsOwn", "COM1:", false},
                      LocalTerminalCase{"Com1SpeedZeroItsOwn", "COM1:", true}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
