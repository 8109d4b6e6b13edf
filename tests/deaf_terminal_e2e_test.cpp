// A board that keeps the door's terminal but never reads it (it reads only
// the caller's socket): the sysop's screen fills that terminal and must
// never hold up the call.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

// Reads the caller's side until text shows up after what was seen before.
bool read_until(int sock, std::string &seen, const std::string &text, int timeoutMs) {
  return e2e::read_fd_until(sock, seen, seen.size(), text, timeoutMs);
}

TEST(DeafTerminal, TheCallRunsWhenNobodyReadsTheSysopsTerminal) {
  // A screenful of colour: each display of it redraws the sysop's page.
  std::string news;
  for (int i = 1; i <= 60; i++)
    news += "\x1b[1;3" + std::to_string(i % 8) + "mNews line " + std::to_string(i) +
            " with some words to make it long enough\x1b[0m\r\n";
  news += "END OF NEWS\r\n";
  auto dir = std::filesystem::temp_directory_path() /
             ("pellora-deaf-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  e2e::write_files(dir, {{"PELLORA.CFG", config_for("DOOR.SYS")},
                         {"DOOR.SYS", door_sys("COM1:", 30, true)},
                         {"MAIN.MNU", "T,TYPE,NEWS\nQ,QUIT\n"},
                         {"NEWS.ANS", news}});
  int master = -1, slave = -1;
  struct winsize size = {30, 100, 0, 0};
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  int port = e2e::free_port();
  e2e::Launch how;
  how.dir = dir.string();
  how.env = {{"TERM", "xterm"},  // the sysop's screen on the terminal
             {"PELLORA_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",raw"}};
  how.in = slave;
  how.out = slave;
  pid_t pid = e2e::start_door(how);
  close(slave);
  // A door stuck on its terminal would outlive a failed check.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  int sock = e2e::connect_loopback(port);
  ASSERT_GE(sock, 0);
  std::string seen;
  ASSERT_TRUE(read_until(sock, seen, "Enter Selection", 10000));
  // Thirty screens fill a terminal's buffer several times over; the call
  // goes on after one short wait for the terminal.
  for (int round = 0; round < 30; round++) {
    ASSERT_EQ(write(sock, "T", 1), 1);
    ASSERT_TRUE(read_until(sock, seen, "Hit ENTER", 10000)) << "stalled in round " << round;
    ASSERT_EQ(write(sock, "\r", 1), 1);
    ASSERT_TRUE(read_until(sock, seen, "Enter Selection", 10000)) << "round " << round;
  }
  ASSERT_EQ(write(sock, "Q", 1), 1);
  int code = e2e::wait_exit(pid, 10000);
  EXPECT_EQ(code, 0);
  if (code != -2) reaper.pid = -1;  // reaped
  close(sock);
  close(master);  // only now: the terminal was there all along, unread
  std::filesystem::remove_all(dir);
}

}  // namespace
