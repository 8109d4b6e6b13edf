// The real binary reading BBSDEV.DRP as a board that writes it starts the
// door: the caller on standard input and output (a socket pair standing
// for the board's side), screens in the caller's encoding, the alias, node
// and size in the call log, the files it refuses and why; and a telnet
// caller's window-size report reaching the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

const std::map<int, std::string> kDrop = {
    {1, "1.0"},   {2, "stdio"},         {3, ""},       {4, "J\xC3\xBCrgen \xFF"},
    {5, "k-9"},   {6, "132"},           {7, "50"},     {8, "Y"},
    {9, "N"},     {10, ""},             {11, ""},      {12, "UTF-8"},
    {13, "de-DE"}, {14, "ANetBBS 1.0"}, {15, "Board"}, {16, "Sysop"},
    {17, "sysop"}, {18, "4"},           {19, "N"}};

std::string drop(const std::map<int, std::string> &changes = {}, int count = 19,
                 const char *eol = "\r\n") {
  std::map<int, std::string> lines = kDrop;
  for (const auto &[n, text] : changes) lines[n] = text;
  return text_lines(lines, count, eol);
}

const Fixture kBoard{{"MAIN.MNU", "Q,QUIT\r\n"}, {"MAIN.ANS", "\xC9\xCD\xBB Caf\x82\r\n"}};


// The door with its standard input and output on one end of a socket pair;
// the test is the caller on the other.
struct StdioCall {
  TempDir dir;
  int caller = -1;
  pid_t pid = -1;
  std::string seen;

  StdioCall(const std::string &file, std::map<std::string, std::string> env,
            std::vector<std::string> args = {}) {
    write_files(dir.path(), kBoard);
    std::string path = dir.write("node/BBSDEV.DRP", file);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    caller = fds[0];
    e2e::Launch how;
    how.dir = dir.path();
    how.args = {"--log", dir.path() + "/calls.log"};
    for (const std::string &arg : args) how.args.push_back(arg == "{dir}" ? dir.path() + "/node" : arg);
    for (auto &[name, value] : env) how.env[name] = value == "{drop}" ? path : value;
    how.in = how.out = fds[1];
    pid = e2e::start_door(how);
    close(fds[1]);
  }
  ~StdioCall() {
    if (caller >= 0) close(caller);
    if (pid > 0 && !e2e::process_gone(pid)) kill(pid, SIGKILL);
    if (pid > 0) e2e::wait_exit(pid, 5000);
  }
  bool read_until(const std::string &text) {
    return e2e::read_fd_until(caller, seen, 0, text, 10000);
  }
  void type(const std::string &keys) { ASSERT_EQ(write(caller, keys.data(), keys.size()), ssize_t(keys.size())); }
  std::string log() { return read_whole_file(dir.path() + "/calls.log"); }
};

TEST(BbsdevCall, Utf8CallerThroughTheEnvironment) {
  StdioCall call(drop(), {{"BBSDEV_DRP", "{drop}"}});
  ASSERT_TRUE(call.read_until("Enter Selection")) << call.seen;
  // ╔═╗ Café in UTF-8: no ,utf8 anywhere, the file said so.
  EXPECT_NE(call.seen.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 Caf\xC3\xA9"), std::string::npos)
      << call.seen;
  call.type("q");
  EXPECT_EQ(e2e::wait_exit(call.pid, 10000), 0);
  std::string log = call.log();
  // The alias in CP437 (ü, and ? for the byte that is no UTF-8), node 4
  // from line 18, the size from lines 6-7.
  EXPECT_NE(log.find("node=4 caller=\"J?rgen ?\" line=COM1:stdio size=132x50 end=\"quit\""),
            std::string::npos)
      << log;
}

TEST(BbsdevCall, Ibm437CallerGetsCp437Bytes) {
  StdioCall call(drop({{12, "IBM437"}}), {}, {"-D", "{dir}"});
  ASSERT_TRUE(call.read_until("Enter Selection")) << call.seen;
  EXPECT_NE(call.seen.find("\xC9\xCD\xBB Caf\x82"), std::string::npos) << call.seen;
  call.type("q");
  EXPECT_EQ(e2e::wait_exit(call.pid, 10000), 0);
}

// BBSDEV_DRP stands over PELLORA.CFG, which names a drop file that is not
// there; the node comes from -N before line 18.
TEST(BbsdevCall, EnvironmentStandsOverTheConfiguration) {
  StdioCall call(drop(), {{"BBSDEV_DRP", "{drop}"}}, {"-N", "7"});
  std::ofstream(call.dir.path() + "/PELLORA.CFG") << "x\r\ny\r\n/nowhere\r\nDOOR.SYS\r\n";
  ASSERT_TRUE(call.read_until("Enter Selection")) << call.seen;
  call.type("q");
  EXPECT_EQ(e2e::wait_exit(call.pid, 10000), 0);
  EXPECT_NE(call.log().find("node=7 "), std::string::npos) << call.log();
}

// The deadline's whole minutes are the caller's time: a deadline passed
// leaves none, and the call still starts and shows the menu.
TEST(BbsdevCall, PastDeadlineStartsWithNoTime) {
  StdioCall call(drop({{11, "2001-01-01T00:00:00Z"}}), {{"BBSDEV_DRP", "{drop}"}});
  ASSERT_TRUE(call.read_until("Enter Selection")) << call.seen;
  call.type("q");
  EXPECT_EQ(e2e::wait_exit(call.pid, 10000), 0);
}

struct Refusal {
  const char *label;
  std::string file;
  const char *why;
};

class BbsdevRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BbsdevRefusal, NamesTheLineAndEndsWithOne) {
  TempDir dir;
  write_files(dir.path(), kBoard);
  std::string path = dir.write("BBSDEV.DRP", GetParam().file);
  e2e::Launch how;
  how.dir = dir.path();
  how.args = {"--log", "none"};
  how.env["BBSDEV_DRP"] = path;
  e2e::DoorRun run = e2e::run_door_with_errors(how);
  EXPECT_EQ(run.exitCode, 1);
  // The reason is the sysop's: standard error has it, standard output (the
  // caller's, when the file puts the caller there) never does.
  EXPECT_EQ(run.out.find(GetParam().why), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("pellora: Trouble reading file " + path + ": " + GetParam().why + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ((run.out + run.err).find("s3cret"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BbsdevRefusal,
    ::testing::Values(
        Refusal{"VersionTwo", drop({{1, "2.0"}}), "line 1: \"2.0\", version 1.x expected"},
        Refusal{"Short", drop({}, 12), "line 13: missing: the file has 12 lines, 19 expected"},
        Refusal{"BareCr", drop({}, 19, "\r"), "line 1: a bare CR; lines end in CRLF or LF"},
        Refusal{"Serial", drop({{2, "serial"}, {3, "COM1"}}),
                "line 2: comm type serial is not supported here (local, stdio or socket expected)"},
        Refusal{"SocketNotOpen", drop({{2, "socket"}, {3, "77"}}),
                "line 3: fd:77,raw: no such descriptor is open"},
        Refusal{"SocketNotASocket", drop({{2, "socket"}, {3, "2"}}),
                "line 3: fd:2,raw: the descriptor is not a socket"},
        Refusal{"WidthZero", drop({{6, "0"}}), "line 6: \"0\", a screen width of 1-65535 expected"},
        // BBSDEV_DRP naming a file that is no BBSDEV.DRP: nothing of it.
        Refusal{"PasswordFile", "root:$y$j9T$s3cret:20000:0:99999:7:::\n" + std::string(20, '\n'),
                "line 1: not a BBSDEV.DRP: no version (1.x expected), so nothing of the file is "
                "shown"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(BbsdevCall, EnvironmentNamingNoFile) {
  TempDir dir;
  write_files(dir.path(), kBoard);
  for (const std::string &path : {dir.path() + "/missing.drp", dir.path()}) {
    e2e::Launch how;
    how.dir = dir.path();
    how.args = {"--log", "none"};
    how.env["BBSDEV_DRP"] = path;
    e2e::DoorRun run = e2e::run_door_with_errors(how);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Trouble reading file " + path + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("pellora: Trouble reading file " + path +
                           ": no such file, or not a regular file\n"),
              std::string::npos)
        << run.err;
  }
}

// A telnet caller's window-size report is the caller's size; a report of
// 0x0 and one cut short change nothing.
TEST(CallerSizeE2e, TelnetWindowSizeReachesTheLog) {
  TempDir logDir;
  e2e::Launch how;
  how.args = {"--log", logDir.path() + "/calls.log"};
  e2e::Door door(Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                            {"DOOR.SYS", door_sys("COM1:", 30, true)},
                            {"MAIN.MNU", "Q,QUIT\r\n"},
                            {"MAIN.ANS", "Menu\r\n"}},
                 ",telnet", how);
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until("\xFF\xFD\x1F");  // IAC DO NAWS
  ASSERT_NE(seen.find("\xFF\xFD\x1F"), std::string::npos) << "the door asks for the size";
  door.send(std::string("\xFF\xFB\x1F", 3));                         // IAC WILL NAWS
  door.send(std::string("\xFF\xFA\x1F\x00\x78\x00\x28\xFF\xF0", 9));  // 120x40
  door.send(std::string("\xFF\xFA\x1F\x00\x00\x00\x00\xFF\xF0", 9));  // 0x0
  door.send(std::string("\xFF\xFA\x1F\x00\x50\xFF\xF0", 7));          // cut short
  door.read_until("Enter Selection");
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  std::string log = read_whole_file(logDir.path() + "/calls.log");
  EXPECT_NE(log.find(" size=120x40 "), std::string::npos) << log;
}

}  // namespace
