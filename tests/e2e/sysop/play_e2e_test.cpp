// `pellora --play`: a recording played back on the sysop's terminal. What
// the file holds is data: only text, the plain controls and the cursor,
// erase and colour sequences reach the terminal, and the keys pause, skip
// to the next marker and quit.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e_util.h"

namespace {

const std::string HEADER =
    "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1799110453, \"title\": \"node 1: A\"}\n";

// A caller's stream with everything a program could send to harm the
// sysop's terminal: a window title, the clipboard, a status query that the
// terminal would answer as typed keys, a character-set switch, C1 controls
// and a DCS string.
const std::string HOSTILE =
    HEADER +
    "[0.1, \"o\", \"\\u001b[2J\\u001b[1;33mHello \\u2554\\u2550\\u2557\\u001b[0m\\r\\n\"]\n"
    "[0.2, \"o\", \"\\u001b]0;owned\\u0007\\u001b]52;c;ZXZpbA==\\u001b\\\\\\u001b[6n\\u001b(0\"]\n"
    "[0.3, \"o\", \"\\u009b6n\\u001bPq#0\\u001b\\\\\\u000e\"]\n"
    "not an event\n"
    "[0.4, \"m\", \"menu \\u001b]0;x\\u0007MAIN\"]\n"
    "[0.5, \"o\", \"\\u001b[5;1HSafe again\"]\n";

TEST(PlayEndToEnd, OnlyTheSafeSubsetReachesTheTerminal) {
  TempDir dir("play");
  std::string file = dir.write("call.cast", HOSTILE);
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--play", file};
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "\x1b[2J\x1b[H\x1b[1;33mHello \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\x1b[0m\r\n"
                     "6n"
                     "\x1b[5;1HSafe again");
  EXPECT_NE(run.err.find("1 line(s) were not events"), std::string::npos) << run.err;
}

TEST(PlayEndToEnd, AFileThatIsNoRecordingIsRefused) {
  TempDir dir("play");
  struct Case {
    const char *content;
    const char *message;
  };
  for (const Case &c : {Case{"hello\n", "not a recording (an asciicast version 2 file)"},
                        Case{"{\"version\": 1}\n", "not a recording"}}) {
    std::string file = dir.write("bad.cast", c.content);
    e2e::Launch how;
    how.dir = dir.path();
    how.args = {"--play", file};
    e2e::DoorRun run = e2e::run_door_with_errors(how);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--play", dir.path() + "/missing.cast"};
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

// On a terminal the recording keeps its own pace: a marker an hour in is
// reached at once with n, and q ends the playback.
TEST(PlayEndToEnd, KeysSkipToTheNextMarkerAndQuit) {
  TempDir dir("play");
  std::string file = dir.write(
      "call.cast", HEADER + "[0.1, \"o\", \"first\"]\n[3600, \"m\", \"program: game\"]\n"
                            "[3600.5, \"o\", \"after the marker\"]\n[7200, \"o\", \"the end\"]\n");
  int sysop = -1, door = -1;
  ASSERT_TRUE(e2e::open_terminal(sysop, door, 30, 80));
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--play", file};
  how.terminal = door;
  how.in = how.out = door;
  how.err = door;
  pid_t pid = e2e::start_door(how);
  close(door);
  std::string seen;
  ASSERT_TRUE(e2e::read_fd_until(sysop, seen, 0, "first", 5000)) << seen;
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(write(sysop, "n", 1), 1);
  ASSERT_TRUE(e2e::read_fd_until(sysop, seen, 0, "after the marker", 5000)) << seen;
  EXPECT_NE(seen.find("program: game"), std::string::npos) << "the marker is shown below the screen";
  EXPECT_EQ(seen.find("the end"), std::string::npos);
  ASSERT_EQ(write(sysop, "q", 1), 1);
  EXPECT_EQ(e2e::wait_exit(pid, 5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  e2e::read_fd_until(sysop, seen, 0, "\x1b[?25h", 2000);
  EXPECT_NE(seen.find("\x1b[0m\x1b[?25h"), std::string::npos) << "the terminal is left sane";
  EXPECT_EQ(seen.find("the end"), std::string::npos);
  close(sysop);
}

}  // namespace
