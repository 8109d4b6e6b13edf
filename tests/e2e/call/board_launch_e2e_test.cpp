// The real binary started as each board starts its native doors: the drop
// files in a node directory of their own under one board root, the door
// directory shared by the nodes, the caller on a pseudo-terminal or on an
// inherited loopback socket, and each board's own way of hanging up.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/write_ignored.h"

namespace {

using Clock = std::chrono::steady_clock;

// How the board hands the caller over.
enum class Wire { Pty, Socket };
// How the board ends the call.
enum class HangUp { Hup, CloseSocket, TermThenKill, Kill };

struct BoardCase {
  const char *name;
  Wire wire;
  bool telnet;           // the door speaks telnet to the caller
  const char *dropName;  // in the node directory, as the board spells it
  // The drop file; {fd} becomes the door's socket descriptor.
  std::string (*drop)(const std::string &name, int fd);
  // Arguments; {drop} is the drop file, {dir} the node directory, {fd} the socket.
  std::vector<std::string> args;
  bool sbbsEnv;  // SBBSNODE and SBBSNNUM set
  HangUp hangUp;
  // PELLORA_SCREEN left unset (with a TERM curses knows): the door would
  // show its local screen on the pseudo-terminal unless the line says not.
  bool screenDefault = false;
  bool bbsdevEnv = false;  // BBSDEV_DRP names the drop file
  // A second drop file the board writes beside the first, or none.
  const char *otherName = nullptr;
  std::string (*other)(const std::string &name, int fd) = nullptr;
};

std::string door32(const char *type, const std::string &handle, const std::string &name,
                   const char *emulation, const char *eol) {
  return text_lines({{1, type}, {2, handle}, {3, "38400"}, {4, "Board"}, {5, "7"},
                     {6, name}, {7, "handle"}, {8, "90"}, {9, "60"}, {10, emulation},
                     {11, "1"}},
                    11, eol);
}

std::string sbbs_door_sys(const std::string &name, int) {
  return door_sys_file({{1, "COM1:"}, {10, name}}, 20, "\n");
}
std::string sbbs_socket(const std::string &name, int fd) {
  return door32("2", std::to_string(fd), name, "1", "\n");
}
std::string mystic(const std::string &name, int fd) {
  return door32("2", std::to_string(fd), name, "1", "\r\n");
}
// On Unix the board writes comm type 0 even with the socket on line 2, and
// seconds on line 9.
std::string wwiv_none(const std::string &name, int fd) {
  return text_lines({{1, "0"}, {2, std::to_string(fd)}, {3, "38400"}, {4, "WWIV"},
                     {5, "1"}, {6, name}, {7, "handle"}, {8, "90"}, {9, "3600"},
                     {10, "1"}, {11, "1"}},
                    11, "\n");
}
std::string maximus(const std::string &name, int fd) {
  return door32("2", std::to_string(fd), name, "ANSI", "\n");
}
std::string enigma_stdio(const std::string &name, int) {
  return door32("2", "-1", name, "1", "\r\n");
}
std::string enigma_zero(const std::string &name, int) {
  return door32("0", "0", name, "1", "\r\n");
}
// A standard-I/O door: comm type 0 with handle -1, the board's SBBSNODE set.
std::string sbbs_stdio(const std::string &name, int) {
  return door32("0", "-1", name, "1", "\n");
}
// The pty door's DOOR.SYS: COM1, the node on line 4.
std::string maximus_door_sys(const std::string &name, int) {
  return door_sys_file({{1, "COM1:"}, {4, "1"}, {10, name}}, 20, "\r\n");
}

// BBSDEV.DRP: the socket with telnet already handled, or the caller on the
// pseudo-terminal with no local display asked for.
std::string bbsdev_drp(const char *comm, const std::string &param, const std::string &name) {
  return text_lines({{1, "1.0"}, {2, comm}, {3, param}, {4, name}, {5, "k1"}, {6, "80"},
                     {7, "24"}, {8, "N"}, {9, "N"}, {10, ""}, {11, ""}, {12, "UTF-8"},
                     {13, "en-US"}, {14, "Board 1.0"}, {15, "Board"}, {16, "Sysop"},
                     {17, "20"}, {18, "1"}, {19, "N"}},
                    19, "\r\n");
}
std::string bbsdev_socket(const std::string &name, int fd) {
  return bbsdev_drp("socket", std::to_string(fd), name);
}
std::string bbsdev_stdio(const std::string &name, int) { return bbsdev_drp("stdio", "", name); }

// A board that runs native doors on a pseudo-terminal it relays (Talisman:
// a RUNDOOR script given the node number) and writes both DOOR.SYS and a
// DOOR32.SYS naming its own socket, a descriptor the door never inherits.
std::string relaying_door_sys(const std::string &name, int) {
  return door_sys_file({{1, "COM1:"}, {4, "1"}, {10, name}}, 52, "\r\n");
}
std::string relaying_door32(const std::string &name, int) {
  return door32("2", "57", name, "1", "\r\n");
}

const BoardCase BOARDS[] = {
    {"SynchronetStandard", Wire::Pty, false, "DOOR.SYS", sbbs_door_sys,
     {"-D", "{drop}", "-N", "1"}, true, HangUp::Hup},
    {"SynchronetSocket", Wire::Socket, false, "DOOR32.SYS", sbbs_socket,
     {"-D", "{drop}", "-N", "1"}, true, HangUp::CloseSocket},
    {"Mystic", Wire::Socket, true, "door32.sys", mystic,
     {"-D", "{dir}", "-N", "1", "-H", "{fd}"}, false, HangUp::CloseSocket},
    {"MaximusDoor32", Wire::Socket, true, "Door32.Sys", maximus, {"-D", "{dir}"}, false,
     HangUp::TermThenKill},
    {"EnigmaStdio", Wire::Pty, false, "door32.sys", enigma_stdio,
     {"-D", "{dir}", "-N", "1"}, false, HangUp::Hup},
    // Newer versions: comm type 0 with handle 0, no local screen on the pty.
    {"EnigmaStdioZero", Wire::Pty, false, "door32.sys", enigma_zero,
     {"-D", "{dir}", "-N", "1"}, false, HangUp::Hup},
    // As the README gives it: --line stdio, whatever door32.sys says.
    {"EnigmaStdioLine", Wire::Pty, false, "door32.sys", enigma_zero,
     {"-D", "{dir}", "-N", "1", "--line", "stdio"}, false, HangUp::Hup, true},
    {"WwivNone", Wire::Socket, true, "door32.sys", wwiv_none,
     {"-D", "{drop}", "-N", "1", "-H", "{fd}"}, false, HangUp::Kill},
    // Standard I/O with DOOR32.SYS: 0/-1 and SBBSNODE put the caller on the
    // pty even without --line, and the local screen never opens there.
    {"SynchronetStandardDoor32", Wire::Pty, false, "DOOR32.SYS", sbbs_stdio,
     {"-D", "{drop}", "-N", "1"}, true, HangUp::Hup, true},
    // As the README gives it, with either drop file.
    {"SynchronetStandardLine", Wire::Pty, false, "DOOR32.SYS", sbbs_stdio,
     {"-D", "{drop}", "-N", "1", "--line", "stdio"}, true, HangUp::Hup, true},
    {"SynchronetStandardLineDoorSys", Wire::Pty, false, "DOOR.SYS", sbbs_door_sys,
     {"-D", "{drop}", "-N", "1", "--line", "stdio"}, true, HangUp::Hup, true},
    {"WwivStdioLine", Wire::Pty, false, "door32.sys", sbbs_stdio,
     {"-D", "{drop}", "-N", "1", "--line", "stdio"}, false, HangUp::Hup, true},
    // The pty door: the board passes the caller's telnet through.
    {"MaximusPty", Wire::Pty, true, "Door.Sys", maximus_door_sys,
     {"-D", "{drop}", "--line", "stdio", "--telnet"}, false, HangUp::Hup, true},
    // No options: the board names the file in BBSDEV_DRP.
    {"EnigmaBbsdevSocket", Wire::Socket, false, "BBSDEV.DRP", bbsdev_socket, {}, false,
     HangUp::CloseSocket, false, true},
    {"BbsdevStdioDirectory", Wire::Pty, false, "bbsdev.drp", bbsdev_stdio, {"-D", "{dir}"},
     false, HangUp::Hup, true},
    {"BbsdevFile", Wire::Socket, false, "BbsDev.Drp", bbsdev_socket, {"-D", "{drop}"}, false,
     HangUp::TermThenKill},
    // As the README gives it for Talisman and for a board not listed that
    // runs the door on a pseudo-terminal: --line stdio, whatever else the
    // node directory holds (here a DOOR32.SYS naming the board's socket,
    // which -D finds before DOOR.SYS).
    {"TalismanPty", Wire::Pty, false, "door.sys", relaying_door_sys,
     {"-D", "{dir}", "-N", "1", "--line", "stdio"}, false, HangUp::Hup, true, false,
     "door32.sys", relaying_door32},
    {"UnlistedPtyDropFileNamed", Wire::Pty, false, "DOOR.SYS", relaying_door_sys,
     {"-D", "{drop}", "-N", "1", "--line", "stdio"}, false, HangUp::Hup, true, false,
     "DOOR32.SYS", relaying_door32},
};

// The door's own directory: a welcome screen, a menu with a TYPE and a RUN,
// and a program that stands for a game behind a wrapper.
const Fixture DOOR_FILES{
    {"WELCOME.BBS", "Welcome to the launch board\r\n"},
    {"MAIN.MNU", "N,TYPE,NEWS\nR,RUN,./slow.sh\nQ,QUIT\n"},
    {"MAIN.BBS", "Launch board menu\r\n"},
    {"NEWS.BBS", "Fresh news from the sysop\r\n"},
    {"slow.sh",
     "#!/bin/sh\nsleep 30 &\necho $! > game$NODE.pid\necho $$ > wrapper$NODE.pid\nwait\n"},
};

using e2e::process_gone;

using e2e::read_pid_file;

// One node of the board: its drop file in root/node<N>/, the door started
// in the shared door directory, and the caller's end of the line.
class Node {
 public:
  Node(const BoardCase &board, const std::string &root, int node, const std::string &caller) {
    std::string nodeDir = root + "/node" + std::to_string(node);
    std::filesystem::create_directories(nodeDir);
    int doorEnd = -1;
    if (board.wire == Wire::Socket) {
      if (!e2e::loopback_pair(callerEnd_, doorEnd)) return;
    } else {
      if (!e2e::open_terminal(callerEnd_, doorEnd, 25, 80)) return;
    }
    std::string drop = nodeDir + "/" + board.dropName;
    std::ofstream(drop, std::ios::binary) << board.drop(caller, doorEnd);
    if (board.other)
      std::ofstream(nodeDir + "/" + board.otherName, std::ios::binary)
          << board.other(caller, doorEnd);
    e2e::Launch how;
    how.dir = root + "/door";
    for (std::string arg : board.args) {
      if (arg == "{drop}") arg = drop;
      if (arg == "{dir}") arg = nodeDir;
      if (arg == "{fd}") arg = std::to_string(doorEnd);
      how.args.push_back(arg);
    }
    how.env["NODE"] = std::to_string(node);
    if (board.screenDefault) {
      how.env.erase("PELLORA_SCREEN");
      how.env["TERM"] = "xterm";
    }
    if (board.bbsdevEnv) how.env["BBSDEV_DRP"] = drop;
    if (board.sbbsEnv) {
      how.env["SBBSNODE"] = nodeDir + "/";
      how.env["SBBSNNUM"] = std::to_string(node);
    }
    // The door's terminal is its controlling terminal, as a board's
    // pseudo-terminal is.
    if (board.wire == Wire::Pty) how.in = how.out = how.terminal = doorEnd;
    pid_ = e2e::start_door(how);
    close(doorEnd);
  }
  ~Node() {
    if (callerEnd_ >= 0) close(callerEnd_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && callerEnd_ >= 0; }
  pid_t pid() const { return pid_; }

  void type(const std::string &keys) {
    kit_write_ignored(callerEnd_, keys.data(), keys.size());
  }
  // True once the text shows up after what was last found.
  bool read_until(const std::string &text, int timeoutMs = 10000) {
    e2e::read_fd_until(callerEnd_, seen_, mark_, text, timeoutMs);
    size_t at = seen_.find(text, mark_);
    if (at == std::string::npos) return false;
    mark_ = at + text.size();
    return true;
  }
  const std::string &seen() const { return seen_; }
  void close_line() {
    close(callerEnd_);
    callerEnd_ = -1;
  }
  int wait_exit(int timeoutMs) {
    int code = e2e::wait_exit(pid_, timeoutMs, [this](int ms) {
      if (callerEnd_ >= 0) read_until("\001never", ms);
    });
    if (code != -2 || process_gone(pid_)) ended_ = true;
    return code;
  }

 private:
  int callerEnd_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string seen_;
  size_t mark_ = 0;
};

class BoardLaunch : public ::testing::TestWithParam<BoardCase> {
 protected:
  void SetUp() override { write_files(root_.path() + "/door", DOOR_FILES); }
  TempDir root_;
};

// The caller walks the welcome screen, the menu and a TYPE.
void walk(Node &node) {
  ASSERT_TRUE(node.read_until("Welcome to the launch board")) << node.seen();
  ASSERT_TRUE(node.read_until("Hit ENTER")) << node.seen();
  node.type("\r");
  ASSERT_TRUE(node.read_until("]?")) << node.seen();
  node.type("N");
  ASSERT_TRUE(node.read_until("Fresh news from the sysop")) << node.seen();
  ASSERT_TRUE(node.read_until("Hit ENTER")) << node.seen();
  node.type("\r");
  ASSERT_TRUE(node.read_until("]?")) << node.seen();
}

// Bytes of a curses screen's set-up: the alternate screen, a scroll region,
// keypad mode. None of them is ever the caller's.
bool carries_screen_setup(const std::string &bytes) {
  for (const char *sequence : {"\x1b[?1049h", "\x1b[1;24r", "\x1b[1;25r", "\x1b[?1h", "\x1b="})
    if (bytes.find(sequence) != std::string::npos) return true;
  return false;
}

TEST_P(BoardLaunch, ACallerWalksTheMenuAndTheBoardHangsUp) {
  const BoardCase &board = GetParam();
  Node node(board, root_.path(), 1, "JOHN SMITH");
  ASSERT_TRUE(node.started());
  if (board.wire == Wire::Pty && board.telnet) {
    // The caller's client answers the door's first offer with its own:
    // window size, terminal type. None of it may reach the door's input as
    // text. (Sent once the door has the pty in raw mode: before that the
    // terminal itself would echo it.)
    ASSERT_TRUE(node.read_until("\xff")) << node.seen();
    const char offer[] = "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfb\x18";
    node.type(std::string(offer, sizeof offer - 1));
  }
  walk(node);
  if (::testing::Test::HasFatalFailure()) return;
  // The caller's first byte is the door's own: no screen set-up before the
  // welcome screen, none anywhere after.
  EXPECT_FALSE(carries_screen_setup(node.seen())) << node.seen();
  if (!board.telnet) {
    size_t welcome = node.seen().find("Welcome to the launch board");
    std::string before = node.seen().substr(0, welcome);
    for (char c : before) EXPECT_TRUE(c == '\x1b' || c == '[' || (c >= '0' && c <= '9') || c == ';' ||
                                      c == 'm' || c == 'J' || c == 'H' || c == '\r' || c == '\n')
        << "not the door's own first bytes: " << before;
  }
  if (board.telnet && board.wire == Wire::Pty) {
    // The window-size report's own bytes, which the door never sends.
    EXPECT_EQ(node.seen().find(std::string("\x1f\x00\x50\x00\x18", 5)), std::string::npos)
        << "negotiation echoed as text";
  }
  // The caller's name shows only on the sysop's status row.
  EXPECT_EQ(node.seen().find("JOHN SMITH"), std::string::npos) << "the sysop's screen reached the caller";
  std::string dir = root_.path() + "/door";
  switch (board.hangUp) {
    case HangUp::Hup:
    case HangUp::CloseSocket: {
      if (board.hangUp == HangUp::Hup)
        kill(node.pid(), SIGHUP);
      else
        node.close_line();
      EXPECT_EQ(node.wait_exit(1000), 99);
      break;
    }
    case HangUp::TermThenKill:
    case HangUp::Kill: {
      // The board kills the door while a program runs from its menu.
      node.type("R");
      pid_t game = read_pid_file(dir + "/game1.pid");
      pid_t wrapper = read_pid_file(dir + "/wrapper1.pid");
      ASSERT_GT(game, 0);
      ASSERT_GT(wrapper, 0);
      if (board.hangUp == HangUp::TermThenKill) {
        kill(node.pid(), SIGTERM);
        // The board's grace, a pause of its own: not a wait for the door.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      kill(node.pid(), SIGKILL);
      node.wait_exit(5000);
      e2e::wait_gone(game, 2000);
      e2e::wait_gone(wrapper, 2000);
      EXPECT_TRUE(process_gone(wrapper));
      EXPECT_TRUE(process_gone(game));
      if (!process_gone(game)) kill(game, SIGKILL);
      if (!process_gone(wrapper)) kill(wrapper, SIGKILL);
      break;
    }
  }
  EXPECT_TRUE(process_gone(node.pid()));
}

std::string board_name(const ::testing::TestParamInfo<BoardCase> &info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardLaunch, ::testing::ValuesIn(BOARDS), board_name);

// The pty door names no node on its command line: each node's DOOR.SYS
// line 4 does, so two nodes log and publish as themselves.
TEST(BoardLaunchNodes, TheNodeComesFromDoorSysLine4) {
  TempDir root;
  write_files(root.path() + "/door", DOOR_FILES);
  BoardCase board{"MaximusPty", Wire::Pty, true, "Door.Sys",
                  [](const std::string &name, int) {
                    return door_sys_file({{1, "COM1:"}, {4, "2"}, {10, name}}, 20, "\r\n");
                  },
                  {"-D", "{drop}", "--line", "stdio", "--telnet"}, false, HangUp::Hup, true};
  Node node(board, root.path(), 2, "JOHN SMITH");
  ASSERT_TRUE(node.started());
  walk(node);
  if (::testing::Test::HasFatalFailure()) return;
  node.type("Q");
  EXPECT_EQ(node.wait_exit(5000), 0);
  std::string text = read_whole_file(root.path() + "/door/PELLORA.LOG");
  EXPECT_NE(text.find(" node=2 caller=\"JOHN SMITH\" line=COM1:stdio size=80x25 end=\"quit\""),
            std::string::npos)
      << text;
}

// Two nodes at once from one door directory, each with its own node
// directory and caller; each call runs and ends on its own.
TEST(BoardLaunchNodes, TwoNodesShareOneDoorDirectory) {
  TempDir root;
  write_files(root.path() + "/door", DOOR_FILES);
  const BoardCase &board = BOARDS[1];  // Synchronet, socket I/O
  Node one(board, root.path(), 1, "ALICE FIRST");
  BoardCase second = board;
  second.args = {"-D", "{drop}", "-N", "2"};
  Node two(second, root.path(), 2, "BOB SECOND");
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(two.started());
  walk(one);
  walk(two);
  if (::testing::Test::HasFatalFailure()) return;
  two.close_line();
  EXPECT_EQ(two.wait_exit(1000), 99);
  // The first call goes on after the second ended.
  one.type("N");
  EXPECT_TRUE(one.read_until("Fresh news from the sysop"));
  EXPECT_TRUE(one.read_until("Hit ENTER"));
  one.type("\rQ");
  EXPECT_EQ(one.wait_exit(5000), 0);
}

// A DOOR.SYS speed past what 16 bits hold is still a caller on a line: a
// multiple of 65536 must not wrap to the 0 of a local session, which would
// show the caller nothing and never notice the hang-up.
class WideSpeed : public ::testing::TestWithParam<const char *> {};

TEST_P(WideSpeed, StaysARemoteCall) {
  e2e::Door door(Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                         {"DOOR.SYS", door_sys_file({{1, "COM1:"}, {2, GetParam()}})},
                         {"MAIN.MNU", "Q,QUIT\r\n"},
                         {"MAIN.BBS", "Fast line board\r\n"}},
                 ",raw");
  ASSERT_TRUE(door.connected());
  EXPECT_NE(door.read_until("]?").find("Fast line board"), std::string::npos);
  door.hang_up();
  EXPECT_EQ(door.wait_exit(5000), 99);
}

INSTANTIATE_TEST_SUITE_P(Speeds, WideSpeed, ::testing::Values("65536", "131072", "115200"));

}  // namespace
