// Standard error that is the caller's line (inetd's socket on 0, 1 and 2,
// a board's pseudo-terminal for all three): the door's messages never
// reach the caller; they go to the call log's channel, the log's file when
// it has one.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {


// inetd's way: one socket on all three, telnet spoken by the door, and a
// call log it may not write (the warning would come before the telnet
// negotiation and again at the end).
TEST(StderrOnTheCallersLine, AnInetdCallerGetsNoMessage) {
  TempDir dir;
  write_files(dir.path(), {{"MAIN.MNU", "Q,QUIT\r\n"}, {"MAIN.BBS", "Guest menu\r\n"}});
  int board = -1, door = -1;
  ASSERT_TRUE(e2e::loopback_pair(board, door));
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--guest", "Guest", "--line", "stdio,telnet", "--log",
              dir.path() + "/no/such/dir/calls.log"};
  how.in = how.out = how.err = door;
  pid_t pid = e2e::start_door(how);
  close(door);
  std::string seen;
  ASSERT_TRUE(e2e::read_fd_until(board, seen, 0, "]?", 10000)) << seen;
  ASSERT_EQ(write(board, "q", 1), 1);
  int code = e2e::wait_exit(pid, 10000, [&](int ms) {
    e2e::read_fd_until(board, seen, 0, "\001never", ms);
  });
  e2e::read_fd_until(board, seen, 0, "\001never", 100);
  close(board);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen.find("pellora:"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("calls.log"), std::string::npos) << seen;
}

// A board's pseudo-terminal on all three: a start-up failure's reason goes
// to the call log's file, not to the caller's screen.
TEST(StderrOnTheCallersLine, APseudoTerminalCallerGetsNoStartUpReason) {
  TempDir dir;
  write_files(dir.path(),
              {{"node/DOOR32.SYS", text_lines({{1, "2"}, {2, "-1"}, {3, "38400"}, {6, "JOHN"},
                                               {7, "john"}, {9, "ninety"}, {10, "1"}, {11, "1"}},
                                              11, "\n")},
               {"MAIN.MNU", "Q,QUIT\r\n"}});
  int caller = -1, terminal = -1;
  ASSERT_TRUE(e2e::open_terminal(caller, terminal, 25, 80));
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"-D", "node/DOOR32.SYS", "--line", "stdio", "--log", dir.path() + "/calls.log"};
  how.env["TERM"] = "xterm";
  how.in = how.out = how.err = how.terminal = terminal;
  pid_t pid = e2e::start_door(how);
  close(terminal);
  std::string seen;
  int code = e2e::wait_exit(pid, 10000, [&](int ms) {
    e2e::read_fd_until(caller, seen, 0, "\001never", ms);
  });
  e2e::read_fd_until(caller, seen, 0, "\001never", 100);
  close(caller);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(seen, "") << "the caller's screen got the door's words";
  std::string log = read_whole_file(dir.path() + "/calls.log");
  EXPECT_NE(log.find("pellora: Trouble reading file node/DOOR32.SYS: line 9: expected the "
                     "minutes left, a number, not \"ninety\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("end=\"start-up failure: Trouble reading file"), std::string::npos) << log;
}

// Standard error elsewhere (a board's log, the journal) keeps every message,
// even with the caller on standard input and output.
TEST(StderrOnTheCallersLine, StandardErrorOfItsOwnKeepsTheMessages) {
  TempDir dir;
  write_files(dir.path(), {{"MAIN.MNU", "Q,QUIT\r\n"}});
  int board = -1, door = -1;
  ASSERT_TRUE(e2e::loopback_pair(board, door));
  FILE *err = tmpfile();
  ASSERT_NE(err, nullptr);
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--guest", "Guest", "--line", "stdio,telnet", "--log",
              dir.path() + "/no/such/dir/calls.log"};
  how.in = how.out = door;
  how.err = fileno(err);
  pid_t pid = e2e::start_door(how);
  close(door);
  std::string seen;
  ASSERT_TRUE(e2e::read_fd_until(board, seen, 0, "]?", 10000)) << seen;
  ASSERT_EQ(write(board, "q", 1), 1);
  EXPECT_EQ(e2e::wait_exit(pid, 10000, [&](int ms) {
              e2e::read_fd_until(board, seen, 0, "\001never", ms);
            }),
            0);
  close(board);
  rewind(err);
  std::string errors;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, err)) > 0;) errors.append(buf, n);
  fclose(err);
  EXPECT_NE(errors.find("pellora: warning: no call log: "), std::string::npos) << errors;
  EXPECT_EQ(seen.find("pellora:"), std::string::npos) << seen;
}

}  // namespace
