// The sysop's tools through the real binary: `pellora --attach` on a
// pseudo-terminal driving a headless door, `pellora --nodes` asking the
// running doors, and the call log that several doors append to.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/unix_address.h"
#include "kit/posix/write_ignored.h"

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

using e2e::wait_for_file;

// The viewer on a pseudo-terminal, as a sysop's terminal emulator runs it.
class Viewer {
 public:
  explicit Viewer(const e2e::Launch &base, const std::string &target) {
    pid_ = e2e::start_viewer(base, target, 80, 25, &master_);
  }
  ~Viewer() {
    if (pid_ > 0 && code_ == -1) {
      kill(pid_, SIGKILL);
      e2e::wait_exit(pid_, 5000);
    }
    close(master_);
  }
  void type(const std::string &keys) {
    kit_write_ignored(master_, keys.data(), keys.size());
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
  EXPECT_TRUE(viewer.shows("ANN CALLER"));  // the header
  EXPECT_TRUE(viewer.shows("menu MAIN")) << viewer.seen();
  EXPECT_TRUE(viewer.shows("your keys")) << viewer.seen();
  viewer.type("\x1b[21~");                  // F10
  door.read_until("Sysop is now online", at);
  EXPECT_TRUE(viewer.shows("chat")) << viewer.seen();
  viewer.type("Hello");
  door.read_until("Hello", at);
  usleep(100000);  // a pause: the ESC comes apart from the text, as a key alone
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
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n3 +ANN CALLER +MAIN +0 +[0-9]+s +80x25 +(29|30) +menu MAIN +cp437 +caller +0\n7 +BOB CALLER +MAIN +0 +[0-9]+s +80x25 +(29|30) +menu MAIN +cp437 +caller +0\n$")))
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

  std::string text = read_whole_file(log);
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  std::vector<std::regex> expected = {
      std::regex(stamp + "node=2 caller=\"ANN CALLER\" line=COM1:tcp-listen size=80x25 end=\"quit\" minutes=0 exit=0\n"),
      std::regex(stamp + "node=5 caller=\"BOB CALLER\" line=COM1:tcp-listen size=80x25 end=\"signal SIGTERM\" minutes=0 exit=99\n"),
      std::regex(stamp + "node=6 caller=\"\" line=local size=80x25 end=\"start-up failure: Can't open config file PELLORA.CFG: No such file or directory \\(" + dir + "/PELLORA.CFG\\)\" minutes=0 exit=0\n"),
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
  EXPECT_NE(read_whole_file(errFile).find("pellora: warning: no call log: " + dir +
                                    "/no/such/dir/calls.log: No such file or directory"),
            std::string::npos)
      << read_whole_file(errFile);
  EXPECT_EQ(seen.find("log"), std::string::npos) << "nothing of it reaches the caller";
}

// Mounts made from here on are the test process's own (and its doors'):
// false when this process may not have them (not root).
bool private_mounts() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

long long ms_since(std::chrono::steady_clock::time_point start) {
  return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start).count();
}

// A call log that is a FIFO is no log: with or without a reader the door
// warns, runs the call and ends at once.
TEST(SysopTools, ACallLogThatIsAFifoNeverHoldsTheCall) {
  TempDir scratch("log");
  std::string dir = scratch.path();
  std::string fifo = dir + "/calls.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char *name;
    bool reader;
    const char *warning;
  } cases[] = {
      {"no reader", false, "not a regular file"},
      {"a reader that never reads", true, "not a regular file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int reader = c.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    std::string errFile = dir + "/door.err";
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    e2e::Launch how;
    how.args = {"--log", fifo};
    how.err = err;
    how.alarmSeconds = 20;
    e2e::Door door(board(), ",raw", how);
    close(err);
    ASSERT_TRUE(door.connected());
    std::string seen = door.read_until(PROMPT);
    ASSERT_NE(seen.find(PROMPT), std::string::npos) << "the caller saw the menu";
    auto quit = std::chrono::steady_clock::now();
    door.send("q");
    EXPECT_EQ(door.wait_exit(), 0);
    std::fprintf(stderr, "[ figures ] log on a FIFO, %s: exit %lld ms after Q\n", c.name,
                 ms_since(quit));
    EXPECT_NE(read_whole_file(errFile).find("pellora: warning: no call log: " + fifo + ": " + c.warning),
              std::string::npos)
        << read_whole_file(errFile);
    if (reader >= 0) close(reader);
  }
}

// A full disk leaves a torn line; the next call's line starts on a line of
// its own, not glued to the torn one.
TEST(SysopTools, AFullDiskTearsOneLineAndTheNextStartsFresh) {
  TempDir scratch("log");
  std::string small = scratch.path() + "/small";
  mkdir(small.c_str(), 0700);
  if (!private_mounts() || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=12k") != 0)
    GTEST_SKIP() << "a small tmpfs needs root: " << strerror(errno);
  std::string log = small + "/calls.log";
  std::string filler = small + "/filler";
  std::ofstream(filler) << std::string(4096, 'f');
  // Two pages of old lines, all but 20 bytes of them used.
  std::string old;
  while (old.size() < 8192 - 20 - 50) old += std::string(49, 'o') + "\n";
  old += std::string(8192 - 20 - old.size() - 1, 'o') + "\n";
  std::ofstream(log) << old;

  std::string errFile = scratch.path() + "/door.err";
  for (const char *caller : {"ANN CALLER", "BOB CALLER"}) {
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    e2e::Launch how;
    how.args = {"--log", log};
    how.err = err;
    e2e::Door door(board(caller), ",raw", how);
    close(err);
    ASSERT_TRUE(door.connected());
    door.read_until(PROMPT);
    door.send("q");
    EXPECT_EQ(door.wait_exit(), 0);
    if (std::string(caller) == "ANN CALLER") {
      EXPECT_NE(read_whole_file(errFile).find("pellora: warning: the call log was not written"),
                std::string::npos)
          << read_whole_file(errFile);
      unlink(filler.c_str());  // room again
    }
  }
  std::string text = read_whole_file(log);
  umount2(small.c_str(), MNT_DETACH);
  ASSERT_GT(text.size(), old.size());
  std::string added = text.substr(old.size());
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_TRUE(std::regex_match(
      added, std::regex("20[^\n]{18}\n" + stamp +
                        "node=1 caller=\"BOB CALLER\" line=COM1:tcp-listen size=80x25 end=\"quit\" "
                        "minutes=0 exit=0\n")))
      << added;
}

// A node that does not answer (stopped, its queue full) costs --nodes a
// moment, never the list: the others are listed.
TEST(SysopTools, NodesListsTheOthersWhenOneCannotAnswer) {
  RuntimeDir runtime;
  e2e::Door stopped(board("ANN CALLER"), ",raw", runtime.door(3));
  e2e::Door live(board("BOB CALLER"), ",raw", runtime.door(7));
  ASSERT_TRUE(stopped.connected() && live.connected());
  stopped.read_until(PROMPT);
  live.read_until(PROMPT);
  std::string path = runtime.path + "/pellora-node3.sock";
  ASSERT_TRUE(wait_for_file(path));
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node7.sock"));
  kill(stopped.pid(), SIGSTOP);
  std::vector<int> queued;
  sockaddr_un addr;
  ASSERT_TRUE(kit_unix_address(path.c_str(), &addr));
  for (int i = 0; i < 32; i++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd);
      break;
    }
    queued.push_back(fd);
  }

  e2e::Launch how = runtime.door(1);
  how.args = {"--nodes"};
  how.alarmSeconds = 20;  // a blocking connect would wait on the stopped node for ever
  auto start = std::chrono::steady_clock::now();
  e2e::DoorRun run = e2e::run_door(how);
  std::fprintf(stderr, "[ figures ] --nodes with a stopped node: %lld ms\n", ms_since(start));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n7 +BOB CALLER +MAIN +0 +[0-9]+s +80x25 +(29|30) +menu MAIN +cp437 +caller +0\n$")))
      << run.out;

  kill(stopped.pid(), SIGCONT);
  for (int fd : queued) close(fd);
  stopped.send("q");
  live.send("q");
  EXPECT_EQ(stopped.wait_exit(), 0);
  EXPECT_EQ(live.wait_exit(), 0);
}

// C1 controls in a drop file's name, raw or in UTF-8, reach neither the
// sysop's terminal through --nodes nor the call log.
TEST(SysopTools, ControlBytesInANameReachNoTerminalAndNoLog) {
  RuntimeDir runtime;
  std::string log = runtime.path + "/calls.log";
  e2e::Launch how = runtime.door(2);
  how.args = {"--log", log};
  e2e::Door door(board("ANN\x9b" "2J\xc2\x9d" "0;X\x1b" "CALLER"), ",raw", how);
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node2.sock"));
  e2e::Launch nodes = runtime.door(1);
  nodes.args = {"--nodes"};
  e2e::DoorRun run = e2e::run_door(nodes);
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  std::string logged = read_whole_file(log);
  for (const std::string *text : {&run.out, &logged}) {
    EXPECT_EQ(text->find('\x9b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\xc2\x9d"), std::string::npos) << *text;
    EXPECT_NE(text->find("ANN?2J?0;X CALLER"), std::string::npos) << *text;
  }
}

// A socket that is no door's: what it says reaches the sysop's terminal
// without an escape sequence of its own.
TEST(SysopTools, AttachShowsAFakeServersMessageHarmlessly) {
  TempDir scratch("attach");
  std::string path = scratch.path() + "/fake.sock";
  int listener = e2e::listen_unix(path);
  ASSERT_GE(listener, 0);
  Viewer viewer(e2e::Launch{}, path);
  int fd = e2e::accept_within(listener, 10000);
  ASSERT_GE(fd, 0);
  std::string request;
  ASSERT_TRUE(e2e::read_fd_until(fd, request, 0, "attach\n", 10000)) << request;
  const std::string message = "Mhello \x1b]0;owned\x07 \x9b" "2J \xc2\x9b" "31m end\n";
  ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL), ssize_t(message.size()));
  close(fd);
  close(listener);
  EXPECT_TRUE(viewer.shows("pellora: hello"));
  viewer.wait_exit();
  const std::string &seen = viewer.seen();
  EXPECT_EQ(seen.find("]0;owned\x07"), std::string::npos) << seen;
  EXPECT_EQ(seen.find('\x9b'), std::string::npos) << seen;
  EXPECT_NE(seen.find("pellora: hello  ]0;owned  ?2J ?31m end"), std::string::npos) << seen;
}

// Another local user who makes /tmp/pellora-<uid> first does not switch
// attach off: the door falls back to the user's own ~/.pellora, and the
// node list finds it there.
TEST(SysopTools, ASocketDirectoryTakenByAnotherUserIsFallenBackFrom) {
  // A private /tmp would hide a door built under /tmp (a clone made there).
  if (std::string(PELLORA_BINARY).rfind("/tmp/", 0) == 0)
    GTEST_SKIP() << "the door lies under /tmp, which this test replaces";
  if (geteuid() != 0 || !private_mounts() || mount("tmpfs", "/tmp", "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "another user's directory and a private /tmp need root";
  {
    std::string taken = "/tmp/pellora-" + std::to_string(geteuid());
    mkdir(taken.c_str(), 0700);
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    TempDir home("home");
    std::string errFile = home.path() + "/door.err";
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    e2e::Launch how;
    how.env.erase("PELLORA_SCREEN");
    how.env["XDG_RUNTIME_DIR"] = "";
    how.env["HOME"] = home.path();
    how.env["SBBSNNUM"] = "4";
    how.err = err;
    e2e::Door door(board(), ",raw", how);
    close(err);
    ASSERT_TRUE(door.connected());
    door.read_until(PROMPT);
    EXPECT_TRUE(wait_for_file(home.path() + "/.pellora/pellora-node4.sock"));
    EXPECT_NE(read_whole_file(errFile).find(taken + " belongs to another user"), std::string::npos)
        << read_whole_file(errFile);
    e2e::Launch nodes = how;
    nodes.args = {"--nodes"};
    nodes.err = e2e::INHERIT;
    e2e::DoorRun run = e2e::run_door(nodes);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n4 +ANN CALLER +MAIN +0 +[0-9]+s +80x25 +(29|30) +menu MAIN +cp437 +caller +0\n$")))
        << run.out;
    door.send("q");
    EXPECT_EQ(door.wait_exit(), 0);
  }
  umount2("/tmp", MNT_DETACH);
}

}  // namespace
