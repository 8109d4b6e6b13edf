// PELLORA_TRACE through the real binary: a call with a menu, a program that
// leaves a key unread and exits 3, and the caller's hang-up leave their
// lines in the trace in the order they happened, each after a time that
// never goes back; a hang-up during a program ends it without an exit
// status; the file is the caller's own (0600); a path the trace
// cannot be written to is one warning and a call like any other; and with
// no trace asked for, nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"

namespace {

// Says whether it holds the trace open, and exits 3 once the caller's key
// waits on its terminal, unread: the key goes back to the door.
const char *LEAVE_KEY_SCRIPT =
    "#!/bin/sh\n"
    "stty -icanon min 1\n"
    "echo \"TRACE FDS[$(ls -l /proc/$$/fd | grep -c door.trace)]\"\n"
    "echo READY\n"
    "perl -e 'for (1..500) { my $n = pack(\"L\", 0); ioctl(STDIN, 0x541B, $n);"
    " exit if unpack(\"L\", $n) > 0; select(undef, undef, undef, 0.02) }'\n"
    "echo LEAVING\n"
    "exit 3\n";

Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 30, true)},
                 {"MAIN.MNU", "X,RUN,./leave.sh\nS,RUN,./sleeper.sh\nQ,QUIT\n"},
                 {"sleeper.sh", "#!/bin/sh\necho SLEEPING\nexec sleep 60\n"},
                 {"MAIN.BBS", "Trace board\r\n"},
                 {"leave.sh", LEAVE_KEY_SCRIPT}};
}


// The index of the first line at or after from that holds text, -1 if none.
int find_line(const std::vector<std::string> &lines, const std::string &text, int from) {
  for (int i = from; i < int(lines.size()); i++)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

TEST(TraceEndToEnd, ACallLeavesItsEventsInOrderWithTimesThatNeverGoBack) {
  TempDir traceDir("trace");
  std::string path = traceDir.path() + "/door.trace";
  e2e::Launch how;
  how.env["PELLORA_TRACE"] = path;
  e2e::Door door(board(), ",raw", how);
  ASSERT_TRUE(door.connected());
  size_t at = door.read_until("Enter Selection").size();
  door.send("X");
  std::string seen = door.read_until("READY", at);
  EXPECT_NE(seen.find("TRACE FDS[0]", at), std::string::npos) << "the program holds the trace";
  at = seen.size();
  door.send("Z");  // a key the program leaves unread; no entry of the menu
  door.read_until("LEAVING", at);
  at = door.read_until("Enter Selection", at).size();
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 99);

  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::string text = read_whole_file(path);
  std::vector<std::string> lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(text.back(), '\n');
  // Every line: seconds with six decimals, a space, the event.
  const std::regex shape(R"(([0-9]+\.[0-9]{6}) [a-z].*)");
  double last = 0;
  for (const std::string &line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    double time = std::stod(m[1]);
    EXPECT_GE(time, last) << line;
    last = time;
  }
  // What happened, in its order.
  const char *events[] = {
      "door start pid",
      "line COM1 open tcp-listen:127.0.0.1:",
      "loop wake door: line in fd ",  // the X
      "program start COM1 ./leave.sh",
      "program keys given back 1",
      "program end exit 3",
      "line COM1 carrier lost",
      "call end ",
  };
  int from = 0;
  for (const char *event : events) {
    int found = find_line(lines, event, from);
    EXPECT_GE(found, 0) << "no \"" << event << "\" after line " << from << ":\n" << text;
    if (found >= 0) from = found + 1;
  }
  // The call's end is the call log's own line.
  std::string log = read_whole_file(door.dir() + "/PELLORA.LOG");
  ASSERT_FALSE(log.empty());
  log.pop_back();
  int end = find_line(lines, "call end ", 0);
  ASSERT_GE(end, 0);
  EXPECT_EQ(lines[end].substr(lines[end].find("call end ") + 9), log);
  EXPECT_NE(log.find("exit=99"), std::string::npos) << log;
  // The caller's key went back to the door, which read it at its menu
  // before the hang-up: the wake that brought the hang-up is in the trace.
  EXPECT_GE(find_line(lines, "line in fd", find_line(lines, "program end exit 3", 0)), 0)
      << text;
}

// The caller gone while a program runs: the carrier's loss, then the
// program's end without an exit status, then the call's.
TEST(TraceEndToEnd, AHangUpDuringAProgramEndsItWithoutAnExitStatus) {
  TempDir traceDir("trace");
  std::string path = traceDir.path() + "/door.trace";
  e2e::Launch how;
  how.env["PELLORA_TRACE"] = path;
  e2e::Door door(board(), ",raw", how);
  ASSERT_TRUE(door.connected());
  size_t at = door.read_until("Enter Selection").size();
  door.send("S");
  door.read_until("SLEEPING", at);
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 99);
  std::string text = read_whole_file(path);
  std::vector<std::string> lines = lines_of(text);
  int start = find_line(lines, "program start COM1 ./sleeper.sh", 0);
  int lost = find_line(lines, "line COM1 carrier lost", start + 1);
  int end = find_line(lines, "program end without an exit status", lost + 1);
  EXPECT_GE(start, 0) << text;
  EXPECT_GT(lost, start) << text;
  EXPECT_GT(end, lost) << text;
  EXPECT_GT(find_line(lines, "call end ", end + 1), end) << text;
  EXPECT_EQ(find_line(lines, "program end exit", 0), -1) << text;
}

// A trace that cannot be written: one warning, and the call goes on as
// without one, writing nowhere.
struct Refused {
  const char *name;
  const char *why;  // the warning's reason
  bool symlink;     // the path is a symbolic link to a file of the test's
  bool directory;   // the path is a directory
};

const Refused REFUSED[] = {
    {"ASymbolicLink", "a symbolic link", true, false},
    {"ADirectory", "Is a directory", false, true},
    {"AMissingFolder", "No such file or directory", false, false},
};

class TraceRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(TraceRefused, IsOneWarningAndACallWithoutATrace) {
  const Refused &c = GetParam();
  TempDir dir("trace");
  write_files(dir.path(), board());
  std::string target = dir.path() + "/elsewhere";
  std::string path = dir.path() + "/missing/door.trace";
  if (c.symlink) {
    std::ofstream(target) << "";
    path = dir.path() + "/door.trace";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  }
  if (c.directory) {
    path = dir.path() + "/door.trace";
    std::filesystem::create_directory(path);
  }
  e2e::Launch how;
  how.dir = dir.path();
  how.env["PELLORA_TRACE"] = path;
  how.env["PELLORA_COM1"] = "stdio";
  e2e::DoorRun run = e2e::run_door_with_errors(how);  // the caller is gone at once
  EXPECT_EQ(run.exitCode, 99);
  std::string warning = "pellora: warning: no trace: " + path + ": ";
  size_t first = run.err.find(warning);
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("no trace", first + warning.size()), std::string::npos) << "once: " << run.err;
  EXPECT_NE(run.err.find(c.why, first), std::string::npos) << run.err;
  if (c.symlink) {
    EXPECT_EQ(read_whole_file(target), "");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  if (!c.symlink && !c.directory) {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_NE(read_whole_file(dir.path() + "/PELLORA.LOG").find("exit=99"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, TraceRefused, ::testing::ValuesIn(REFUSED),
                         [](const auto &info) { return std::string(info.param.name); });

// Standard error that is the caller's socket (inetd's way): the warning
// goes where the door's other messages go, the call log's file, and never
// to the caller.
TEST(TraceEndToEnd, AWarningNeverReachesACallerOnStandardError) {
  TempDir dir("trace");
  write_files(dir.path(), {{"MAIN.MNU", "Q,QUIT\r\n"}, {"MAIN.BBS", "Guest menu\r\n"}});
  int board = -1, door = -1;
  ASSERT_TRUE(e2e::loopback_pair(board, door));
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--guest", "Guest", "--line", "stdio,telnet", "--log", dir.path() + "/calls.log"};
  how.env["PELLORA_TRACE"] = dir.path();  // a directory: refused
  how.in = how.out = how.err = door;
  pid_t pid = e2e::start_door(how);
  close(door);
  std::string seen;
  ASSERT_TRUE(e2e::read_fd_until(board, seen, 0, "]?", 10000)) << seen;
  ASSERT_EQ(write(board, "q", 1), 1);
  int code = e2e::wait_exit(pid, 10000, [&](int ms) {
    e2e::read_fd_until(board, seen, 0, "\001never", ms);
  });
  close(board);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen.find("trace"), std::string::npos) << seen;
  EXPECT_NE(read_whole_file(dir.path() + "/calls.log").find("pellora: warning: no trace: " +
                                                      dir.path() + ": Is a directory\n"),
            std::string::npos);
}

// With no trace asked for, the call leaves the files it always left and no
// other: no trace under any default name.
TEST(TraceEndToEnd, OffWritesNothing) {
  TempDir dir("trace");
  write_files(dir.path(), board());
  std::set<std::string> before;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
    before.insert(entry.path().string());
  e2e::Launch how;
  how.dir = dir.path();
  how.env["PELLORA_COM1"] = "stdio";
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  EXPECT_EQ(run.exitCode, 99);
  EXPECT_EQ(run.err.find("trace"), std::string::npos) << run.err;
  std::set<std::string> after;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
    after.insert(entry.path().string());
  before.insert(dir.path() + "/PELLORA.LOG");
  EXPECT_EQ(after, before);
}

}  // namespace
