// --guest and --minutes on the real binary: a caller the command line names,
// with no drop file and no PELLORA.CFG; the mistakes a sysop can make with
// them; and the call log, opened for each line, across a rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "fixture.h"
#include "session/options.h"

namespace {

namespace fs = std::filesystem;

const std::string PROMPT = "Enter Selection - [ ";

std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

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
    std::string log = read_text(fs::path(door.dir()) / "PELLORA.LOG");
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
  std::string first = read_text(log);
  ASSERT_NE(first.find("caller=\"First Caller\""), std::string::npos) << first;
  call("Second Caller", true);
  std::string rotated = read_text(log + ".1");
  std::string fresh = read_text(log);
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
