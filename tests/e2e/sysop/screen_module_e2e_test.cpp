// curses is the sysop's screen's own module: a door that shows no screen
// never maps ncurses or tinfo, a door on the sysop's terminal does; a door
// whose module is missing says so in one line and serves its caller
// headless, while `pellora --attach`, which has nothing to show without
// it, ends with that line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/write_ignored.h"

namespace {

const std::string PROMPT = "Enter Selection - [ Q ]?";

Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 30, false, "ANN CALLER")},
                 {"MAIN.MNU", "Q,QUIT\r\n"}};
}

struct Mapped {
  bool ncurses = false, tinfo = false, module = false;
};

Mapped mapped(pid_t pid) {
  std::string maps = read_whole_file("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_FALSE(maps.empty()) << "no maps for " << pid;
  Mapped m;
  m.ncurses = maps.find("libncursesw") != std::string::npos;
  m.tinfo = maps.find("libtinfo") != std::string::npos;
  m.module = maps.find("pellora-screen.so") != std::string::npos;
  return m;
}

// The screen opens at the door's first wait, a moment after the caller's
// prompt: looked at until it shows or the time is up.
Mapped mapped_once_open(pid_t pid, int timeoutMs = 5000) {
  Mapped m{};
  e2e::wait_until([&] { return (m = mapped(pid)).module; }, timeoutMs);
  return m;
}

// The sysop's terminal for a door whose caller is on a loopback line.
struct SysopTerminal {
  SysopTerminal() { ok = e2e::open_terminal(sysop, door, 25, 80); }
  ~SysopTerminal() {
    if (sysop >= 0) close(sysop);
    if (door >= 0) close(door);
  }
  e2e::Launch launch() const {
    e2e::Launch how;
    how.env.erase("PELLORA_SCREEN");
    how.env["TERM"] = "xterm";
    how.in = how.out = how.terminal = door;
    return how;
  }
  bool ok = false;
  int sysop = -1, door = -1;
  std::string seen;
};

struct Headless {
  const char *name;
  const char *screen;  // PELLORA_SCREEN, nullptr for unset
};

void PrintTo(const Headless &row, std::ostream *os) { *os << row.name; }

class HeadlessDoor : public ::testing::TestWithParam<Headless> {};

// The caller at the menu's prompt, the door waiting for a key: nothing of
// curses in the process.
TEST_P(HeadlessDoor, MapsNoCurses) {
  e2e::Launch how;
  how.env.erase("PELLORA_SCREEN");
  if (GetParam().screen) how.env["PELLORA_SCREEN"] = GetParam().screen;
  how.env["TERM"] = "xterm";
  e2e::Door door(board(), ",raw", how);
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until(PROMPT).find(PROMPT), std::string::npos);
  Mapped m = mapped(door.pid());
  EXPECT_FALSE(m.ncurses);
  EXPECT_FALSE(m.tinfo);
  EXPECT_FALSE(m.module);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// Standard output no terminal (a board's usual door), or the screen
// turned off on a terminal.
const Headless HEADLESS[] = {{"OutputNoTerminal", nullptr}, {"ScreenNone", "none"}};

INSTANTIATE_TEST_SUITE_P(ScreenModule, HeadlessDoor, ::testing::ValuesIn(HEADLESS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScreenModule, ADoorOnTheSysopsTerminalMapsCurses) {
  SysopTerminal terminal;
  ASSERT_TRUE(terminal.ok);
  e2e::Door door(board(), ",raw", terminal.launch());
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  ASSERT_TRUE(e2e::read_fd_until(terminal.sysop, terminal.seen, 0, "ANN CALLER", 10000))
      << terminal.seen;
  Mapped m = mapped_once_open(door.pid());
  EXPECT_TRUE(m.module);
  EXPECT_TRUE(m.ncurses);
  EXPECT_TRUE(m.tinfo);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// The door copied where no module is: beside it, nor in ../libexec/pellora.
struct LoneDoor {
  LoneDoor() {
    std::filesystem::create_directories(dir.path() + "/bin");
    std::filesystem::copy_file(PELLORA_BINARY, binary);
    std::filesystem::permissions(binary, std::filesystem::perms::owner_all);
  }
  TempDir dir{"lone"};
  std::string binary = dir.path() + "/bin/pellora";
  // The door names the directories as /proc/self/exe sees them.
  std::string message() const {
    std::string real = std::filesystem::canonical(dir.path()).string();
    return "pellora: the sysop's screen cannot open: no pellora-screen.so in " + real +
           "/bin or " + real + "/libexec/pellora\n";
  }
};

TEST(ScreenModule, MissingTheDoorSaysSoOnceAndServesItsCallerHeadless) {
  LoneDoor lone;
  TempDir scratch("err");
  std::string errPath = scratch.path() + "/stderr";
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  SysopTerminal terminal;
  ASSERT_TRUE(terminal.ok);
  e2e::Launch how = terminal.launch();
  how.binary = lone.binary;
  how.err = err;
  e2e::Door door(board(), ",raw", how);
  close(err);
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until(PROMPT).find(PROMPT), std::string::npos);
  // The line comes at the door's first wait, just after the prompt.
  e2e::wait_until([&] { return !read_whole_file(errPath).empty(); }, 5000);
  Mapped m = mapped(door.pid());
  EXPECT_FALSE(m.ncurses);
  EXPECT_FALSE(m.module);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(read_whole_file(errPath), lone.message());
  // Nothing of a screen reached the sysop's terminal.
  e2e::read_fd_until(terminal.sysop, terminal.seen, 0, "\001never", 100);
  EXPECT_EQ(terminal.seen.find("ANN CALLER"), std::string::npos) << terminal.seen;
}

TEST(ScreenModule, MissingAttachEndsWithTheLine) {
  LoneDoor lone;
  TempDir runtime("run");
  e2e::Launch node;
  node.env.erase("PELLORA_SCREEN");  // headless by its output: it publishes its page
  node.env["XDG_RUNTIME_DIR"] = runtime.path();
  node.env["SBBSNNUM"] = "4";
  e2e::Door door(board(), ",raw", node);
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  ASSERT_TRUE(e2e::wait_for_file(runtime.path() + "/pellora-node4.sock"));

  e2e::Launch how = node;
  how.binary = lone.binary;
  int master = -1;
  pid_t viewer = e2e::start_viewer(how, "4", 80, 25, &master);
  ASSERT_GT(viewer, 0);
  std::string seen;
  int code = e2e::wait_exit(viewer, 10000, [&](int ms) {
    e2e::read_fd_until(master, seen, 0, "\001never", ms);
  });
  e2e::read_fd_until(master, seen, 0, "\001never", 50);
  close(master);
  EXPECT_EQ(code, 1);
  std::string line = lone.message();
  line.insert(line.size() - 1, "\r");  // the terminal's own CR LF
  EXPECT_NE(seen.find(line), std::string::npos) << seen;
  EXPECT_EQ(seen.find("needs a terminal"), std::string::npos) << "the module's line says why: " << seen;
  // The node's call goes on.
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
