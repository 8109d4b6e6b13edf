// --guest and --minutes on the real binary: a caller the command line names,
// with no drop file and no PELLORA.CFG; the mistakes a sysop can make with
// them; and the call log, opened for each line, across a rotation.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"
#include "fixture.h"
#include "session/options.h"
#include "session_files.h"

namespace {

namespace fs = std::filesystem;

const std::string PROMPT = "Enter Selection - [ ";


// A board with no drop file and no configuration: only a menu and its screens.
const Fixture BOARD = {
    {"MAIN.MNU", "N,TYPE,NEWS\nQ,QUIT\n"},
    {"MAIN.ANS", "@X1FMain menu in colour\n"},
    {"MAIN.BBS", "Main menu in plain text\n"},
    {"NEWS.ANS", "The news\n"},
};

TEST(Guest, BadValuesAreOneLineOnStandardErrorAndExitOne) {
  const std::string longName(1000, 'a');
  const struct {
    const char *label;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
  } cases[] = {
      {"empty name", {"--guest", ""}, "pellora: --guest: needs a value (see --help)\n"},
      {"empty name attached", {"--guest="}, "pellora: --guest: needs a value (see --help)\n"},
      {"no name", {"--guest"}, "pellora: --guest: needs a value (see --help)\n"},
      {"blank name", {"--guest", "   "}, "pellora: --guest: not a name (only blanks):    \n"},
      {"escape in the name", {"--guest", "A\x1b[2J"},
       "pellora: --guest: not a name (control character): A\x1b[2J\n"},
      {"name too long for the call record", {"--guest", std::string(50, 'b')},
       "pellora: --guest: too long (at most 49 characters): " + std::string(50, 'b') + "\n"},
      {"1000-character name", {"--guest", longName},
       "pellora: " + ("--guest: too long (at most 49 characters): " + longName)
                             .substr(0, OPTIONS_ERROR_SIZE - 1) + "\n"},
      {"zero minutes", {"--guest", "Ann", "--minutes", "0"},
       "pellora: --minutes: not a number of minutes (1-1440): 0\n"},
      {"negative minutes", {"--guest", "Ann", "--minutes=-5"},
       "pellora: --minutes: not a number of minutes (1-1440): -5\n"},
      {"more than a day", {"--guest", "Ann", "--minutes", "1441"},
       "pellora: --minutes: not a number of minutes (1-1440): 1441\n"},
      {"huge minutes", {"--guest", "Ann", "--minutes", "99999999999999999999"},
       "pellora: --minutes: not a number of minutes (1-1440): 99999999999999999999\n"},
      {"minutes not a number", {"--guest", "Ann", "--minutes", "1h"},
       "pellora: --minutes: not a number of minutes (1-1440): 1h\n"},
      {"minutes without a guest", {"--minutes", "30"},
       "pellora: --minutes: only with --guest\n"},
      {"guest after -D", {"-D", "/tmp", "--guest", "Ann"},
       "pellora: --guest: cannot be used with -D: Ann\n"},
      {"-D after guest", {"--guest", "Ann", "-D", "/tmp"},
       "pellora: -D: cannot be used with --guest: /tmp\n"},
      {"guest twice", {"--guest", "Ann", "--guest", "Bob"}, "pellora: --guest: given twice\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("guest");
    e2e::Launch how;
    how.dir = dir.path();
    how.args = c.args;
    how.alarmSeconds = 20;
    e2e::DoorRun run = e2e::run_door_with_errors(how);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    // Nothing of a call was started: no log line.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "PELLORA.LOG"));
  }
}

// The guest is a remote ANSI caller with the minutes given, on the line
// PELLORA_COM1 names, with nothing but the menus in the directory.
TEST(Guest, ACallerWithAnsiAndTheMinutesGiven) {
  const struct {
    std::vector<std::string> args;
    int minutes;
  } cases[] = {
      {{"--guest", "Ann Caller", "--minutes", "90"}, 90},
      {{"--guest=Ann Caller"}, 60},
      {{"--minutes=1440", "--guest", "Ann Caller"}, 1440},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.minutes);
    e2e::Launch how;
    how.args = c.args;
    e2e::Door door(BOARD, ",raw", how);
    ASSERT_TRUE(door.connected());
    const std::string &seen = door.read_until(PROMPT);
    ASSERT_NE(seen.find(PROMPT), std::string::npos) << seen;
    EXPECT_NE(seen.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(seen.find("Main menu in colour"), std::string::npos);
    EXPECT_EQ(seen.find("plain text"), std::string::npos);
    size_t with = seen.find("minutes with ");
    ASSERT_NE(with, std::string::npos);
    int left = std::atoi(seen.c_str() + with + 13);
    // A second may turn between the start and the menu.
    EXPECT_TRUE(left == c.minutes || left == c.minutes - 1) << left;
    door.send("Q");
    EXPECT_TRUE(door.closed_by_door());
    EXPECT_EQ(door.wait_exit(), 0);
    std::string log = read_whole_file(fs::path(door.dir()) / "PELLORA.LOG");
    EXPECT_NE(log.find("node=1 caller=\"Ann Caller\" line=COM1:tcp-listen size=80x25 end=\"quit\""),
              std::string::npos)
        << log;
  }
}

// logrotate renames the log while a call is on; the call's line goes to a
// new file by the log's name, and the renamed file keeps the earlier call.
TEST(CallLog, ARenameDuringACallStartsANewFile) {
  TempDir logs("guest");
  std::string log = logs.path() + "/calls.log";
  auto call = [&](const char *name, bool rotateDuringCall) {
    e2e::Launch how;
    how.args = {"--guest", name, "--log", log};
    e2e::Door door(BOARD, ",raw", how);
    ASSERT_TRUE(door.connected());
    ASSERT_NE(door.read_until(PROMPT).find(PROMPT), std::string::npos);
    if (rotateDuringCall) fs::rename(log, log + ".1");
    door.send("Q");
    EXPECT_EQ(door.wait_exit(), 0);
  };
  call("First Caller", false);
  std::string first = read_whole_file(log);
  ASSERT_NE(first.find("caller=\"First Caller\""), std::string::npos) << first;
  call("Second Caller", true);
  std::string rotated = read_whole_file(log + ".1");
  std::string fresh = read_whole_file(log);
  EXPECT_EQ(rotated, first);
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1) << fresh;
  EXPECT_NE(fresh.find("caller=\"Second Caller\""), std::string::npos) << fresh;
}

// The log is opened again for the call's line: a directory gone meanwhile
// is a warning on standard error, and the call still ends as it would.
TEST(CallLog, ALogThatCannotBeOpenedAtTheEndIsAWarning) {
  TempDir logs("guest");
  std::string dir = logs.path() + "/gone";
  fs::create_directory(dir);
  e2e::Launch how;
  how.args = {"--guest", "Ann", "--log", dir + "/calls.log"};
  FILE *err = tmpfile();
  ASSERT_NE(err, nullptr);
  how.err = fileno(err);
  e2e::Door door(BOARD, ",raw", how);
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until(PROMPT).find(PROMPT), std::string::npos);
  fs::remove_all(dir);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  rewind(err);
  std::string text;
  char buf[1024];
  for (size_t n; (n = fread(buf, 1, sizeof buf, err)) > 0;) text.append(buf, n);
  fclose(err);
  EXPECT_EQ(text, "pellora: warning: the call log was not written: " + dir +
                      "/calls.log: No such file or directory\n");
}

}  // namespace

namespace {

// The door with its calendar clock running CLOCK_SPEED times as fast
// (tests/e2e/fast_clock.cpp): a call of minutes in seconds.
constexpr int CLOCK_SPEED = 20;

e2e::Launch fast_clock(std::vector<std::string> args) {
  e2e::Launch how;
  how.args = std::move(args);
  how.env["LD_PRELOAD"] = PELLORA_FAST_CLOCK;
  how.env["PELLORA_TEST_CLOCK_SPEED"] = std::to_string(CLOCK_SPEED);
  return how;
}

// The caller presses a key that chooses nothing every real second (twenty
// of the door's), so the idle timer never ends the call, until it closes.
bool keep_pressing_until_closed(e2e::Door &door, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs && !door.closed(); waited += 1000) {
    door.send("Z");
    door.read_until(std::string("\0never", 6), 0, 1000);
  }
  return door.closed();
}

const char *const MENU_WARNINGS[] = {
    "Your time is almost up: 5 minutes left.", "Your time is almost up: 3 minutes left.",
    "Your time is almost up: 2 minutes left.", "Your time is almost up: 1 minute left.",
    "Your time is up."};

// A six-minute guest at a menu: every warning in order, then the end.
TEST(GuestTime, ASixMinuteGuestIsWarnedThenTheCallEnds) {
  e2e::Door door(BOARD, ",raw", fast_clock({"--guest", "Ann", "--minutes", "6"}));
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until(PROMPT).find(PROMPT), std::string::npos);
  ASSERT_TRUE(keep_pressing_until_closed(door, 40000));
  const std::string &seen = door.read_until("", 0, 0);
  size_t from = 0;
  for (const char *warning : MENU_WARNINGS) {
    size_t at = seen.find(warning, from);
    EXPECT_NE(at, std::string::npos) << warning << "\n" << seen;
    if (at != std::string::npos) from = at;
  }
  EXPECT_EQ(door.wait_exit(), 99);
  std::string log = read_whole_file(fs::path(door.dir()) / "PELLORA.LOG");
  EXPECT_NE(log.find("end=\"time limit\""), std::string::npos) << log;
}

// A program that prints and waits: the warning comes over its output, the
// end ends it and what it started, and the call.
TEST(GuestTime, TheTimeRunsOutWhileAProgramRuns) {
  Fixture board = BOARD;
  board["MAIN.MNU"] = "R,RUN,./ticks.sh\nQ,QUIT\n";
  board["ticks.sh"] =
      "#!/bin/sh\necho $$ > ticks.pid\nsleep 1000 &\necho $! > child.pid\n"
      "while :; do echo tick; sleep 0.2; done\n";
  e2e::Door door(board, ",raw", fast_clock({"--guest", "Ann", "--minutes", "2"}));
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until(PROMPT).find(PROMPT), std::string::npos);
  door.send("R");
  ASSERT_NE(door.read_until("tick").find("tick"), std::string::npos);
  size_t running = door.read_until("", 0, 0).size();
  EXPECT_TRUE(door.closed_by_door(20000));
  const std::string &seen = door.read_until("", 0, 0);
  size_t warned = seen.find(MENU_WARNINGS[3], running);
  size_t up = seen.find(MENU_WARNINGS[4], running);
  EXPECT_NE(warned, std::string::npos) << seen.substr(running);
  EXPECT_NE(up, std::string::npos) << seen.substr(running);
  // The warning came while the program still printed.
  EXPECT_NE(seen.find("tick", warned), std::string::npos);
  EXPECT_EQ(door.wait_exit(), 99);
  for (const char *file : {"/ticks.pid", "/child.pid"}) {
    pid_t pid = e2e::read_pid_file(door.dir() + file);
    ASSERT_GT(pid, 0) << file;
    e2e::wait_gone(pid, 2000);
    EXPECT_TRUE(e2e::process_gone(pid)) << file;
    if (!e2e::process_gone(pid)) kill(pid, SIGKILL);
  }
  std::string log = read_whole_file(fs::path(door.dir()) / "PELLORA.LOG");
  EXPECT_NE(log.find("end=\"time limit\""), std::string::npos) << log;
}

// A board's caller: the time is held to only with --enforce-time.
TEST(GuestTime, ABoardsCallerIsHeldToTheTimeOnlyWithTheOption) {
  Fixture board = BOARD;
  board["PELLORA.CFG"] = config_for("DOOR.SYS");
  board["DOOR.SYS"] = door_sys("COM1:", 1, true);
  for (bool enforced : {false, true}) {
    SCOPED_TRACE(enforced);
    e2e::Door door(board, ",raw", fast_clock(enforced ? std::vector<std::string>{"--enforce-time"}
                                                       : std::vector<std::string>{}));
    ASSERT_TRUE(door.connected());
    ASSERT_NE(door.read_until(PROMPT).find(PROMPT), std::string::npos);
    // Past the minute, at the door's speed, and a key to be answered.
    bool closed = keep_pressing_until_closed(door, 5000);
    EXPECT_EQ(closed, enforced);
    const std::string &seen = door.read_until("", 0, 0);
    EXPECT_EQ(seen.find("Your time is up.") != std::string::npos, enforced) << seen;
    EXPECT_EQ(seen.find("Your time is almost up") != std::string::npos, enforced) << seen;
    if (!enforced) {
      door.send("Q");
      EXPECT_EQ(door.wait_exit(), 0);
    } else {
      EXPECT_EQ(door.wait_exit(), 99);
    }
  }
}

}  // namespace
