// The sysop's tools through the real binary: `pellora --attach` on a
// pseudo-terminal driving a headless door, `pellora --nodes` asking the
// running doors, and the call log that several doors append to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"

namespace {

const std::string PROMPT = "Enter Selection - [ Q ]?";

Fixture board(const std::string &caller = "ANN CALLER") {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                    {"DOOR.SYS", door_sys("COM1:", 30, false, caller)},
                    {"MAIN.MNU", "Q,QUIT\r\n"}};
}

// A runtime directory of the test's own, as a login session has.
struct RuntimeDir {
  // A headless door publishing its screen there as node `node`.
  e2e::Launch door(int node) const {
    e2e::Launch how;
    how.env.erase("PELLORA_SCREEN");
    how.env["XDG_RUNTIME_DIR"] = path;
    how.env["SBBSNNUM"] = std::to_string(node);
    return how;
  }
  TempDir dir{"run"};  // 0700, as a runtime directory must be
  std::string path = dir.path();
};

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for_file(const std::string &path) {
  for (int i = 0; i < 500; i++) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return true;
    usleep(10000);
  }
  return false;
}

// The viewer on a pseudo-terminal, as a sysop's terminal emulator runs it.
class Viewer {
 public:
  explicit Viewer(const e2e::Launch &base, const std::string &target) {
    e2e::Launch how = base;
    how.args = {"--attach", target};
    how.in = how.out = how.err = e2e::INHERIT;
    how.env["TERM"] = "xterm";
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) e2e::exec_door(how);
  }
  ~Viewer() {
    if (pid_ > 0 && code_ == -1) {
      kill(pid_, SIGKILL);
      e2e::wait_exit(pid_, 5000);
    }
    close(master_);
  }
  void type(const std::string &keys) {
    ssize_t ignored = write(master_, keys.data(), keys.size());
    (void)ignored;
  }
  bool shows(const std::string &text, int timeoutMs = 10000) {
    return e2e::read_fd_until(master_, seen_, 0, text, timeoutMs);
  }
  int wait_exit() {
    code_ = e2e::wait_exit(pid_, 10000, [this](int) { shows("\x01never", 10); });
    return code_;
  }
  pid_t pid() const { return pid_; }
  const std::string &seen() const { return seen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int code_ = -1;
  std::string seen_;
};

TEST(SysopTools, AttachShowsTheNodeDrivesAChatAndDetachesLeavingTheCall) {
  RuntimeDir runtime;
  e2e::Door door(board(), ",raw", runtime.door(4));
  ASSERT_TRUE(door.connected());
  size_t at = door.read_until(PROMPT).size();
  std::string socketPath = runtime.path + "/pellora-node4.sock";
  ASSERT_TRUE(wait_for_file(socketPath));
  struct stat st {};
  ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Viewer viewer(runtime.door(4), "4");
  ASSERT_TRUE(viewer.shows("Ctrl-] detaches")) << viewer.seen();
  EXPECT_TRUE(viewer.shows("ANN CALLER"));  // the status row
  viewer.type("\x1b[21~");                  // F10
  door.read_until("Sysop is now online", at);
  viewer.type("Hello");
  door.read_until("Hello", at);
  usleep(100000);
  viewer.type("\x1b");  // ESC alone ends the chat
  std::string seen = door.read_until("Sysop is now offline", at);
  EXPECT_NE(seen.find("Sysop is now offline", at), std::string::npos);
  at = seen.size();

  viewer.type("\x1d");  // Ctrl-]
  EXPECT_EQ(viewer.wait_exit(), 0);
  EXPECT_TRUE(viewer.shows("Detached from node 4; the call goes on."));
  EXPECT_TRUE(door.alive());
  EXPECT_EQ(door.read_until("\x1d", at, 300).find('\x1d', at), std::string::npos)
      << "the door never sees the detach key";

  // A viewer killed outright does not disturb the call either.
  Viewer killed(runtime.door(4), socketPath);
  ASSERT_TRUE(killed.shows("Ctrl-] detaches"));
  kill(killed.pid(), SIGKILL);
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_NE(lstat(socketPath.c_str(), &st), 0) << "the socket goes with the door";
}

TEST(SysopTools, NodesAsksEveryRunningDoor) {
  RuntimeDir runtime;
  e2e::Door three(board("ANN CALLER"), ",raw", runtime.door(3));
  e2e::Door seven(board("BOB CALLER"), ",raw", runtime.door(7));
  ASSERT_TRUE(three.connected() && seven.connected());
  three.read_until(PROMPT);
  seven.read_until(PROMPT);
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node3.sock"));
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node7.sock"));
  // A dead door's socket is not a node.
  std::ofstream(runtime.path + "/pellora-node9.sock") << "";

  e2e::Launch how = runtime.door(1);
  how.args = {"--nodes"};
  e2e::DoorRun run = e2e::run_door(how);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n3 +ANN CALLER +MAIN +0 +[0-9]+s +80x25\n7 +BOB CALLER +MAIN +0 +[0-9]+s +80x25\n$")))
      << run.out;
  three.send("q");
  seven.send("q");
  EXPECT_EQ(three.wait_exit(), 0);
  EXPECT_EQ(seven.wait_exit(), 0);

  run = e2e::run_door(how);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "No node is running.\n");
}

// One line per call, however it ended, from two nodes into one file.
TEST(SysopTools, TheCallLogHasOneLineForEachCall) {
  TempDir scratch("log");
  std::string dir = scratch.path();
  std::string log = dir + "/calls.log";
  e2e::Launch how;
  how.args = {"--log", log};
  how.env["SBBSNNUM"] = "2";
  e2e::Door quitting(board("ANN CALLER"), ",raw", how);
  how.env["SBBSNNUM"] = "5";
  e2e::Door killed(board("BOB CALLER"), ",raw", how);
  ASSERT_TRUE(quitting.connected() && killed.connected());
  quitting.read_until(PROMPT);
  killed.read_until(PROMPT);
  quitting.send("q");
  kill(killed.pid(), SIGTERM);
  EXPECT_EQ(quitting.wait_exit(), 0);
  EXPECT_EQ(killed.wait_exit(), 99);

  // A door that cannot start logs why.
  how.env["SBBSNNUM"] = "6";
  how.dir = dir;
  EXPECT_EQ(e2e::run_door(how).exitCode, 0);

  std::string text = read_file(log);
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  std::vector<std::regex> expected = {
      std::regex(stamp + "node=2 caller=\"ANN CALLER\" line=COM1:tcp-listen size=80x25 end=\"quit\" minutes=0 exit=0\n"),
      std::regex(stamp + "node=5 caller=\"BOB CALLER\" line=COM1:tcp-listen size=80x25 end=\"signal SIGTERM\" minutes=0 exit=99\n"),
      std::regex(stamp + "node=6 caller=\"\" line=local size=80x25 end=\"start-up failure: Can't open config file PELLORA.CFG: No such file or directory\" minutes=0 exit=0\n"),
  };
  for (const std::regex &line : expected) EXPECT_TRUE(std::regex_search(text, line)) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;

  // A log that cannot be opened is a warning; the call runs as ever.
  std::string errFile = dir + "/door.err";
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  e2e::Launch unwritable;
  unwritable.args = {"--log", dir + "/no/such/dir/calls.log"};
  unwritable.err = err;
  e2e::Door door(board(), ",raw", unwritable);
  close(err);
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until(PROMPT);
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_NE(read_file(errFile).find("pellora: warning: no call log: " + dir +
                                    "/no/such/dir/calls.log: No such file or directory"),
            std::string::npos)
      << read_file(errFile);
  EXPECT_EQ(seen.find("log"), std::string::npos) << "nothing of it reaches the caller";
}

}  // namespace
