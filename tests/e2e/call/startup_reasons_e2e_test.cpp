// A sysop's first night with the real binary: start-up mistakes explained
// on standard error (and never on a caller's screen), drop files of the
// wrong format refused, a local session with nobody there, the call log
// naming a missing menu, and --version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"

namespace {

std::string door32_lines(const char *type, const char *handle, const char *minutes) {
  return text_lines({{1, type}, {2, handle}, {3, "38400"}, {4, "Board"}, {5, "7"},
                     {6, "JOHN SMITH"}, {7, "handle"}, {8, "90"}, {9, minutes}, {10, "1"},
                     {11, "1"}},
                    11, "\n");
}


struct Failure {
  const char *label;
  Fixture files;
  std::vector<std::string> args;
  std::string out;  // standard output, exactly as the door always printed it
  std::string err;  // standard error, exactly
  int exitCode;
};

class StartupFailure : public ::testing::TestWithParam<Failure> {};

// Standard output is a pipe (no caller on it): today's message there, the
// reason on standard error and in the call log's end.
TEST_P(StartupFailure, SaysWhyOnStandardErrorAndInTheLog) {
  const Failure &c = GetParam();
  TempDir dir;
  write_files(dir.path(), c.files);
  e2e::Launch how;
  how.dir = dir.path();
  how.args = c.args;
  how.args.insert(how.args.end(), {"--log", dir.path() + "/calls.log"});
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.out, c.out);
  // {dir}: the board's directory, where the door was started.
  std::string err = c.err;
  for (size_t at; (at = err.find("{dir}")) != std::string::npos;) err.replace(at, 5, dir.path());
  EXPECT_EQ(run.err, err);
  std::string log = read_whole_file(dir.path() + "/calls.log");
  std::string reason = err.substr(std::string("pellora: ").size());
  reason.pop_back();
  std::replace(reason.begin(), reason.end(), '"', '\'');  // as the log quotes
  EXPECT_NE(log.find("end=\"start-up failure: " + reason + "\""), std::string::npos) << log;
}

const std::string kDropDir = "node";

INSTANTIATE_TEST_SUITE_P(
    Mistakes, StartupFailure,
    ::testing::Values(
        Failure{"NoConfig", {}, {}, "Can't open config file PELLORA.CFG\n",
                "pellora: Can't open config file PELLORA.CFG: No such file or directory "
                "({dir}/PELLORA.CFG)\n", 0},
        Failure{"ConfigNamedByOptionMissing", {}, {"-c", "NODE1.CFG"},
                "Can't open config file NODE1.CFG\n",
                "pellora: Can't open config file NODE1.CFG: No such file or directory "
                "({dir}/NODE1.CFG)\n", 1},
        Failure{"DropFileIsADirectory",
                {{"PELLORA.CFG", "Board\nSysop\n.\nDOOR.SYS\n"}, {"DOOR.SYS/x", ""}},
                {},
                "Trouble reading file .\\DOOR.SYS\n",
                "pellora: Trouble reading file .\\DOOR.SYS: it is a directory, not a file\n",
                1},
        Failure{"UnknownType",
                {{"PELLORA.CFG", "Board\nSysop\n.\nDOOR.TXT\n"}},
                {},
                "Unknown BBS type.\n",
                "pellora: Unknown BBS type. PELLORA.CFG line 4: expected BBSDEV.DRP, DOOR32.SYS, "
                "DOOR.SYS, "
                "CHAIN.TXT or DORINFO1.DEF, not \"DOOR.TXT\"\n",
                0},
        // A DOOR.SYS saved as DOOR32.SYS is refused, not read as a local
        // call for a caller named after its line 6.
        Failure{"Door32HoldingDoorSys",
                {{"node/DOOR32.SYS", door_sys_file()}},
                {"-D", "node/DOOR32.SYS"},
                "Trouble reading file node/DOOR32.SYS\n",
                "pellora: Trouble reading file node/DOOR32.SYS: line 1: expected the comm type "
                "0, 1 or 2; line 1 is not a DOOR32.SYS's, so nothing of the file is shown\n",
                1},
        Failure{"Door32CommType5",
                {{"node/door32.sys", door32_lines("5", "7", "60")}},
                {"-D", "node"},
                "Trouble reading file node/DOOR32.SYS\n",
                "pellora: Trouble reading file node/DOOR32.SYS: line 1: expected the comm type "
                "0, 1 or 2, not \"5\"\n",
                1},
        Failure{"NoDropFileInTheDirectory",
                {{"node/README", "x\n"}},
                {"-D", "node"},
                "Trouble reading file node\n",
                "pellora: Trouble reading file node: the directory holds no BBSDEV.DRP, DOOR32.SYS, "
                "DOOR.SYS, CHAIN.TXT or DORINFO file\n",
                1}),
    [](const auto &info) { return std::string(info.param.label); });

// The board's pseudo-terminal is the caller's line (DOOR32.SYS 0/-1 under
// SBBSNODE, or --line stdio): a start-up failure is said on standard error
// only, and the caller's screen gets not one byte of it.
TEST(StartupFailureOnTheCallersLine, NothingReachesTheCallersScreen) {
  const struct {
    const char *label;
    std::string drop;
    std::vector<std::string> extra;
    std::string err;
  } cases[] = {
      {"synchronet 0/-1, time in words", door32_lines("0", "-1", "ninety"), {},
       "line 9: expected the minutes left, a number, not \"ninety\""},
      {"--line stdio, comm type 7", door32_lines("7", "-1", "60"), {"--line", "stdio"},
       "line 1: expected the comm type 0, 1 or 2, not \"7\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_files(dir.path(), {{"node/DOOR32.SYS", c.drop}, {"MAIN.MNU", "Q,QUIT\n"}});
    int caller = -1, terminal = -1;
    winsize size{25, 80, 0, 0};
    ASSERT_EQ(openpty(&caller, &terminal, nullptr, nullptr, &size), 0);
    FILE *err = tmpfile();
    e2e::Launch how;
    how.dir = dir.path();
    how.args = {"-D", "node/DOOR32.SYS", "-N", "1"};
    how.args.insert(how.args.end(), c.extra.begin(), c.extra.end());
    how.env.erase("PELLORA_SCREEN");
    how.env["TERM"] = "xterm";
    how.env["SBBSNODE"] = dir.path() + "/node/";
    how.in = how.out = terminal;
    how.err = fileno(err);
    pid_t pid = fork();
    if (pid == 0) {
      close(caller);
      setsid();
      ioctl(terminal, TIOCSCTTY, 0);
      e2e::exec_door(how);
    }
    close(terminal);
    std::string seen;
    int code = e2e::wait_exit(pid, 10000, [&](int ms) {
      e2e::read_fd_until(caller, seen, 0, "\001never", ms);
    });
    e2e::read_fd_until(caller, seen, 0, "\001never", 100);
    close(caller);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(seen, "") << "the caller's screen got start-up bytes";
    rewind(err);
    std::string errors;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, err)) > 0;) errors.append(buf, n);
    fclose(err);
    EXPECT_EQ(errors, "pellora: Trouble reading file node/DOOR32.SYS: " + c.err + "\n");
    std::string log = read_whole_file(dir.path() + "/PELLORA.LOG");
    std::string logged = c.err;
    std::replace(logged.begin(), logged.end(), '"', '\'');  // as the log quotes
    EXPECT_NE(log.find("end=\"start-up failure: Trouble reading file node/DOOR32.SYS: " + logged),
              std::string::npos)
        << log;
  }
}

// COM0, standard input not a terminal, no local screen: nobody could ever
// press a key. One line on standard error and exit 1, at once.
TEST(LocalSession, NobodyThereEndsAtOnce) {
  TempDir dir;
  write_files(dir.path(), {{"PELLORA.CFG", "Board\nSysop\n.\nDOOR.SYS\n"},
                                {"DOOR.SYS", door_sys_file({{1, "COM0:"}})},
                                {"MAIN.MNU", "Q,QUIT\n"}});
  e2e::Launch how;
  how.dir = dir.path();
  auto started = std::chrono::steady_clock::now();
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("nobody there"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  std::string log = read_whole_file(dir.path() + "/PELLORA.LOG");
  EXPECT_NE(log.find("end=\"local session with nobody there\" minutes=0 exit=1"),
            std::string::npos)
      << log;
}

// The caller chooses a menu whose file is gone: the call ends with 99 and
// the log names the menu.
TEST(CallLog, NamesTheMissingMenu) {
  e2e::Door door({{"PELLORA.CFG", "Board\nSysop\n.\nDOOR.SYS\n"},
                  {"DOOR.SYS", door_sys_file({{1, "COM1:"}})},
                  {"MAIN.MNU", "G,MENU,GAMES\nQ,QUIT\n"},
                  {"GAMES.BBS", "no menu file\r\n"}},
                 ",raw");
  ASSERT_TRUE(door.connected());
  door.read_until("]?");
  door.send("G");
  EXPECT_EQ(door.wait_exit(), 99);
  std::string log = read_whole_file(door.dir() + "/PELLORA.LOG");
  EXPECT_NE(log.find("end=\"menu file missing: GAMES.MNU\" minutes=0 exit=99"),
            std::string::npos)
      << log;
}

// --version says what the status row says.
TEST(Version, IsTheStatusRowsVersion) {
  e2e::Launch how;
  how.args = {"--version"};
  e2e::DoorRun run = e2e::run_door(how);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "pellora 2.00\n");
}

}  // namespace

namespace {

// A node source that holds no number is passed over, and the sysop hears
// which one and what it held, once; a source after the one that gave the
// node is never read, so never named. (A local session with nobody there:
// the call ends at once, after the node is settled.)
TEST(NodeSources, ANumberThatIsNoneIsNamedOnceOnStandardError) {
  const struct {
    const char *label;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    const char *line4;
    std::string warning;  // "" for none
    int node;
  } cases[] = {
      {"SBBSNNUM in words, TASK used", {{"SBBSNNUM", "abc"}, {"TASK", "4"}}, {}, "1",
       "SBBSNNUM is \"abc\", not a node number (1-65535): ignored, node 4", 4},
      {"TASK not a number, DOOR.SYS used", {{"TASK", "x7"}}, {}, "2",
       "TASK is \"x7\", not a node number (1-65535): ignored, node 2", 2},
      {"SBBSNNUM with controls", {{"SBBSNNUM", "\x1b[2J\x9b" "0m\xc2\x9b" "5"}}, {}, "2",
       "SBBSNNUM is \"?[2J?0m?5\", not a node number (1-65535): ignored, node 2", 2},
      {"TASK long", {{"TASK", std::string(41, '7') + "x"}}, {}, "2",
       "TASK is \"" + std::string(40, '7') + "\"..., not a node number (1-65535): ignored, node 2",
       2},
      {"DOOR.SYS line 4 in words", {}, {}, "three",
       "node/DOOR.SYS line 4 is \"three\", not a node number (1-65535): ignored, node 1", 1},
      // A C1 control (a CSI here), raw or in UTF-8, would start an escape
      // on a terminal that takes 8-bit controls.
      {"DOOR.SYS line 4 holds a C1 control", {}, {}, "\x9b" "2J\xc2\x9b" "0m\x82t\xe9",
       "node/DOOR.SYS line 4 is \"?2J?0m?t\xe9\", not a node number (1-65535): ignored, node 1",
       1},
      {"-N given: nothing else read", {{"SBBSNNUM", "abc"}}, {"-N", "3"}, "three", "", 3},
      {"SBBSNNUM gives it: DOOR.SYS never read", {{"SBBSNNUM", "5"}}, {}, "three", "", 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_files(dir.path(), {{"node/DOOR.SYS", door_sys_file({{1, "COM0:"}, {4, c.line4}})},
                             {"MAIN.MNU", "Q,QUIT\n"}});
    e2e::Launch how;
    how.dir = dir.path();
    how.args = {"-D", "node"};
    how.args.insert(how.args.end(), c.args.begin(), c.args.end());
    how.args.insert(how.args.end(), {"--log", "-"});
    for (const auto &[name, value] : c.env) how.env[name] = value;
    e2e::DoorRun run = e2e::run_door_with_errors(how);
    EXPECT_EQ(run.exitCode, 1);
    std::string warning = c.warning.empty() ? "" : "pellora: warning: " + c.warning + "\n";
    EXPECT_EQ(run.err.substr(0, warning.size()), warning) << run.err;
    EXPECT_EQ(run.err.find("warning", warning.size()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" node=" + std::to_string(c.node) + " "), std::string::npos)
        << run.err;
  }
}

// The caller on the door's terminal, standard error on the same terminal
// (a board's pseudo-terminal on all three): the warning would be the
// caller's, so it is left out; with standard error elsewhere (the board's
// log) it is there.
TEST(NodeSources, TheWarningNeverReachesTheCallersTerminal) {
  for (bool errorOnTheTerminal : {true, false}) {
    SCOPED_TRACE(errorOnTheTerminal ? "standard error on the terminal" : "standard error apart");
    TempDir dir;
    write_files(dir.path(), {{"node/DOOR.SYS", door_sys_file({{1, "COM1:"}})},
                             {"MAIN.MNU", "Q,QUIT\n"}});
    int caller = -1, doorEnd = -1;
    ASSERT_TRUE(e2e::open_terminal(caller, doorEnd, 25, 80));
    FILE *err = tmpfile();
    e2e::Launch how;
    how.dir = dir.path();
    how.args = {"-D", "node", "--line", "stdio", "--log", "none"};
    how.env["SBBSNNUM"] = "abc";
    how.in = how.out = how.terminal = doorEnd;
    how.err = errorOnTheTerminal ? doorEnd : fileno(err);
    pid_t pid = e2e::start_door(how);
    close(doorEnd);
    std::string seen;
    EXPECT_TRUE(e2e::read_fd_until(caller, seen, 0, "]?", 10000)) << seen;
    ssize_t sent = write(caller, "Q", 1);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(e2e::wait_exit(pid, 10000, [&](int ms) {
                e2e::read_fd_until(caller, seen, 0, "\001never", ms);
              }),
              0);
    close(caller);
    EXPECT_EQ(seen.find("warning"), std::string::npos) << seen;
    rewind(err);
    std::string errors;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, err)) > 0;) errors.append(buf, n);
    fclose(err);
    EXPECT_EQ(errors, errorOnTheTerminal ? ""
                                         : "pellora: warning: SBBSNNUM is \"abc\", not a node "
                                           "number (1-65535): ignored, node 1\n");
  }
}

}  // namespace
