// A program run from the menu on every kind of caller's line, through the
// real binary: the caller sees its output and its errors, it reads what
// the caller types on a terminal of the caller's size, its environment
// names the node and the drop file, a hang-up ends it and everything it
// started, and --run-direct hands it the caller's socket itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/write_ignored.h"

namespace {

using e2e::cpu_ticks;

using Clock = std::chrono::steady_clock;
using e2e::process_gone;
using e2e::read_pid_file;

enum class Kind { Pty, SocketRaw, SocketTelnet, ConnectOut, Utf8 };

struct LineCase {
  const char *name;
  Kind kind;
  int cols, rows;  // what the program's terminal should say
};

const LineCase LINES[] = {
    {"BoardPty", Kind::Pty, 100, 30},
    {"InheritedSocketRaw", Kind::SocketRaw, 80, 25},
    {"InheritedSocketTelnet", Kind::SocketTelnet, 80, 25},
    {"ConnectOut", Kind::ConnectOut, 80, 25},
    {"ConnectOutUtf8", Kind::Utf8, 80, 25},
};

const char *ECHO_SCRIPT =
    "#!/bin/sh\n"
    "echo \"HELLO FROM PROGRAM\"\n"
    "echo \"SIZE[$(stty size)]\"\n"
    "echo \"NODE[$PELLORA_NODE] DROP[$PELLORA_DROPFILE]\"\n"
    "echo 'ERR ON STDERR' >&2\n"
    "printf '\\260\\n'\n"  // CP437 light shade
    "printf 'TYPE A LINE: '\n"
    "read -r line\n"
    "echo \"GOT[$line]\"\n";

// A game behind a wrapper that leaves its group in two ways: a job of a
// shell with job control, and a child in a session of its own.
const char *HOLD_SCRIPT =
    "#!/bin/sh\n"
    "set -m\n"
    "sleep 60 &\n"
    "echo $! > job.pid\n"
    "setsid sh -c 'echo $$ > setsid.tmp; mv setsid.tmp setsid.pid; exec sleep 61' &\n"
    "echo $$ > wrapper.pid\n"
    "while [ ! -f setsid.pid ]; do sleep 0.05; done\n"
    "echo READY\n"
    "sleep 60\n";

const char *DIRECT_SCRIPT =
    "#!/bin/sh\n"
    "echo \"STDIN[$(readlink /proc/$$/fd/0)] BOARD[$(readlink /proc/$$/fd/$BOARD_FD)]\"\n"
    "read -r line\n"
    "echo \"DIRECT GOT[$line]\"\n";

// Every byte there is, between two marks.
std::string every_byte_script() {
  std::string script = "#!/bin/sh\nprintf 'BYTES<'\nprintf '";
  for (int byte = 0; byte < 256; byte++) {
    char octal[8];
    snprintf(octal, sizeof octal, "\\%03o", byte);
    script += octal;
  }
  return script + "'\nprintf '>END'\n";
}

Fixture run_files() {
  return Fixture{
      {"MAIN.MNU",
       "E,RUN,./echo.sh\nM,RUN,./missing.sh\nH,RUN,./hold.sh\nD,RUN,./direct.sh\n"
       "B,RUN,./bytes.sh\nX,RUN,./quick.sh\nS,RUN,./sleeper.sh\nC,RUN,./counter.sh\n"
       "Z,RUN,./size.sh\nK,RUN,./key.sh\nQ,QUIT\n"},
      // Takes one key as it comes, in the terminal's raw modes.
      {"key.sh",
       "#!/bin/sh\nstty -icanon -echo min 1\necho READY\nk=$(dd bs=1 count=1 2>/dev/null | od -An -tx1)\n"
       "stty icanon echo\necho \"KEY[$k]\"\n"},
      // Its terminal's size before and after a line, and whether the
      // terminal told it the size changed.
      {"size.sh",
       "#!/bin/sh\ntrap 'echo WINCH > winch.seen' WINCH\necho \"SIZE1[$(stty size)]\"\n"
       "read -r line\necho \"SIZE2[$(stty size)]\"\n"},
      {"sleeper.sh", "#!/bin/sh\necho SLEEPING\nsleep 1\n"},
      // Reads numbered lines until END, saying where the order broke.
      {"counter.sh",
       "#!/bin/sh\nn=0\nwhile read -r l; do [ \"$l\" = END ] && break\n"
       "[ \"$l\" = \"line$n\" ] || echo \"BAD[$n:$l]\"; n=$((n+1)); done\n"
       "echo \"COUNT[$n]\"\n"},
      {"bytes.sh", every_byte_script()},
      {"quick.sh", "#!/bin/sh\necho QUICK\n"},
      {"MAIN.BBS", "Run board\r\n"},
      {"echo.sh", ECHO_SCRIPT},
      {"hold.sh", HOLD_SCRIPT},
      {"direct.sh", DIRECT_SCRIPT},
  };
}

// The door on one kind of line as a board starts it, node 3, and the
// caller's end of that line.
class RunCall {
 public:
  RunCall(Kind kind, std::vector<std::string> extra = {}) : kind_(kind) {
    write_files(dir_.path(), run_files());
    drop_ = dir_.path() + "/node3/DOOR32.SYS";
    e2e::Launch how;
    how.dir = dir_.path();
    how.args = {"-D", drop_, "-N", "3"};
    for (const std::string &arg : extra) how.args.push_back(arg);
    int doorEnd = -1;
    int listener = -1, port = 0;
    switch (kind) {
      case Kind::Pty: {
        winsize size{30, 100, 0, 0};
        if (openpty(&caller_, &doorEnd, nullptr, nullptr, &size) != 0) return;
        fcntl(caller_, F_SETFD, FD_CLOEXEC);
        drop_ = dir_.path() + "/node3/DOOR.SYS";
        dir_.write("node3/DOOR.SYS", door_sys("COM1:", 30, true));
        how.args[1] = drop_;
        how.in = how.out = doorEnd;
        break;
      }
      case Kind::SocketRaw:
      case Kind::SocketTelnet:
        if (!e2e::loopback_pair(caller_, doorEnd)) return;
        dir_.write("node3/DOOR32.SYS", door32_sys(doorEnd));
        if (kind == Kind::SocketRaw) how.env["SBBSNODE"] = dir_.path() + "/node3/";
        how.env["BOARD_FD"] = std::to_string(doorEnd);
        break;
      case Kind::ConnectOut:
      case Kind::Utf8: {
        port = e2e::free_port();
        listener = e2e::listen_tcp(port);
        if (listener < 0) return;
        dir_.write("node3/DOOR32.SYS", door32_sys(0));
        how.args.push_back("--line");
        how.args.push_back("tcp:127.0.0.1:" + std::to_string(port) +
                           (kind == Kind::Utf8 ? ",raw,utf8" : ",raw"));
        break;
      }
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (kind == Kind::Pty) {
        // The board's pseudo-terminal is the door's controlling terminal.
        setsid();
        ioctl(doorEnd, TIOCSCTTY, 0);
      }
      e2e::exec_door(how);
    }
    if (kind == Kind::Pty)
      board_ = doorEnd;  // the board keeps its side, which shares the door's file flags
    else if (doorEnd >= 0)
      close(doorEnd);
    if (listener >= 0) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 10000) > 0) caller_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      close(listener);
    }
  }
  ~RunCall() {
    if (caller_ >= 0) close(caller_);
    if (board_ >= 0) close(board_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && caller_ >= 0; }
  pid_t pid() const { return pid_; }
  std::string dir() const { return dir_.path(); }
  std::string drop() const { return drop_; }
  // Enter as this line's caller presses it.
  std::string enter() const { return kind_ == Kind::SocketTelnet ? "\r\n" : "\r"; }

  void type(const std::string &keys) {
    kit_write_ignored(caller_, keys.data(), keys.size());
  }
  bool read_until(const std::string &text, int timeoutMs = 10000) {
    e2e::read_fd_until(caller_, seen_, mark_, text, timeoutMs);
    size_t at = seen_.find(text, mark_);
    if (at == std::string::npos) return false;
    mark_ = at + text.size();
    return true;
  }
  const std::string &seen() const { return seen_; }
  // Whether the board's terminal (a Pty line) is blocking, as the board
  // opened it.
  bool board_terminal_blocking() const {
    return board_ >= 0 && !(fcntl(board_, F_GETFL) & O_NONBLOCK);
  }
  // Lines of keys at a program that never reads: as many of `bytes` as the
  // line takes within a second, reading what comes back meanwhile when
  // readBack (else it is left unread, and the caller's close is a reset).
  size_t flood(size_t bytes, bool readBack) {
    std::string keys;
    while (keys.size() < bytes) keys += "keys" + enter();
    keys.resize(bytes);
    int flags = fcntl(caller_, F_GETFL);
    fcntl(caller_, F_SETFL, flags | O_NONBLOCK);
    size_t sent = 0;
    for (auto end = Clock::now() + std::chrono::seconds(1); sent < bytes && Clock::now() < end;) {
      ssize_t n = write(caller_, keys.data() + sent, bytes - sent);
      if (n > 0) sent += size_t(n);
      if (readBack) read_until("\001never", 0);
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (readBack) read_until("\001never", 300);
    fcntl(caller_, F_SETFL, flags);
    return sent;
  }
  void hang_up() {
    if (kind_ == Kind::Pty) {
      kill(pid_, SIGHUP);  // the board's pseudo-terminal hangs up
    } else {
      close(caller_);
      caller_ = -1;
    }
  }
  int wait_exit(int timeoutMs) {
    int code = e2e::wait_exit(pid_, timeoutMs, [this](int ms) {
      if (caller_ >= 0) read_until("\001never", ms);
    });
    if (code != -2 || process_gone(pid_)) ended_ = true;
    return code;
  }

 private:
  static std::string door32_sys(int fd) {
    return text_lines({{1, "2"}, {2, std::to_string(fd)}, {3, "38400"}, {4, "Board"},
                       {5, "7"}, {6, "JOHN SMITH"}, {7, "handle"}, {8, "90"}, {9, "60"},
                       {10, "1"}, {11, "3"}},
                      11, "\n");
  }

  Kind kind_;
  TempDir dir_;
  std::string drop_;
  int caller_ = -1;
  int board_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string seen_;
  size_t mark_ = 0;
};

class RunOnLine : public ::testing::TestWithParam<LineCase> {};

// The caller talks to the program: its output and errors come back, a line
// typed reaches it, and its terminal and environment describe the call.
TEST_P(RunOnLine, TheCallerTalksToTheProgram) {
  const LineCase &line = GetParam();
  RunCall call(line.kind);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("E");
  ASSERT_TRUE(call.read_until("HELLO FROM PROGRAM\r\n")) << call.seen();
  std::string size = "SIZE[" + std::to_string(line.rows) + " " + std::to_string(line.cols) + "]";
  EXPECT_TRUE(call.read_until(size)) << call.seen();
  EXPECT_TRUE(call.read_until("NODE[3] DROP[" + call.drop() + "]")) << call.seen();
  EXPECT_TRUE(call.read_until("ERR ON STDERR")) << call.seen();
  EXPECT_TRUE(call.read_until(line.kind == Kind::Utf8 ? "\xE2\x96\x91\r\n" : "\xB0\r\n"))
      << call.seen();
  ASSERT_TRUE(call.read_until("TYPE A LINE: ")) << call.seen();
  call.type("hello world" + call.enter());
  EXPECT_TRUE(call.read_until("GOT[hello world]\r\n")) << call.seen();
  EXPECT_TRUE(call.read_until("]?")) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
}

// A program that is not there: the shell's word reaches the caller, and the
// menu comes back.
TEST_P(RunOnLine, AMissingProgramIsReported) {
  RunCall call(GetParam().kind);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("M");
  EXPECT_TRUE(call.read_until("missing.sh")) << call.seen();
  EXPECT_TRUE(call.read_until("not found")) << call.seen();
  EXPECT_TRUE(call.read_until("]?")) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
}

// The hold script's wrapper, its job and its setsid child are all gone
// within a second and a half of the caller's hang-up, which ends the call
// with 99.
void expect_hang_up_ends_all(RunCall &call) {
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("H");
  ASSERT_TRUE(call.read_until("READY")) << call.seen();
  pid_t pids[] = {read_pid_file(call.dir() + "/wrapper.pid"),
                  read_pid_file(call.dir() + "/job.pid"),
                  read_pid_file(call.dir() + "/setsid.pid")};
  for (pid_t pid : pids) ASSERT_GT(pid, 0);
  auto left = Clock::now();
  call.hang_up();
  EXPECT_EQ(call.wait_exit(5000), 99);
  EXPECT_LT(Clock::now() - left, std::chrono::milliseconds(1500));
  for (pid_t pid : pids) {
    e2e::wait_gone(pid, 2000);
    EXPECT_TRUE(process_gone(pid)) << pid;
    if (!process_gone(pid)) kill(pid, SIGKILL);
  }
}

// A hang-up while the program runs ends the call with 99 and everything the
// program started, what left its group included.
TEST_P(RunOnLine, AHangUpEndsTheProgramAndAllItStarted) {
  RunCall call(GetParam().kind);
  expect_hang_up_ends_all(call);
}

// A caller who types far more than a program that never reads takes, then
// hangs up: the keys held back on the line do not hide the hang-up, and the
// door waits for the program without spinning meanwhile. The caller reads
// what comes back (the terminal's echo), so its socket closes cleanly,
// after the keys it sent.
TEST_P(RunOnLine, AHangUpAfterAFloodOfKeysEndsTheCall) {
  RunCall call(GetParam().kind);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("H");
  ASSERT_TRUE(call.read_until("READY")) << call.seen();
  pid_t wrapper = read_pid_file(call.dir() + "/wrapper.pid");
  pid_t setsidChild = read_pid_file(call.dir() + "/setsid.pid");
  ASSERT_GT(wrapper, 0);
  ASSERT_GT(setsidChild, 0);
  // More than the program's terminal, the door and the driver hold
  // (18 KiB), and no more than the kernel holds for the line besides.
  EXPECT_GT(call.flood(48 * 1024, true), 24u * 1024);
  long before = cpu_ticks(call.pid());
  // The window the processor time is measured over: a pause.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long used = cpu_ticks(call.pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "the door spins while the keys are held";
  auto left = Clock::now();
  call.hang_up();
  EXPECT_EQ(call.wait_exit(5000), 99);
  EXPECT_LT(Clock::now() - left, std::chrono::milliseconds(1500));
  for (pid_t pid : {wrapper, setsidChild}) {
    e2e::wait_gone(pid, 2000);
    EXPECT_TRUE(process_gone(pid)) << pid;
    if (!process_gone(pid)) kill(pid, SIGKILL);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, RunOnLine, ::testing::ValuesIn(LINES),
                         [](const ::testing::TestParamInfo<LineCase> &info) {
                           return std::string(info.param.name);
                         });

// Keys typed right after the one that chose the entry reach the program in
// order; what it leaves unread goes back to the menu, which takes it.
TEST(RunKeys, TypedAheadKeysGoToTheProgramAndTheRestBackToTheMenu) {
  RunCall call(Kind::SocketRaw);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  // The line for the program, then M: the menu's next choice.
  call.type("Eahead\rM");
  EXPECT_TRUE(call.read_until("GOT[ahead]\r\n")) << call.seen();
  EXPECT_TRUE(call.read_until("not found")) << call.seen();
  EXPECT_TRUE(call.read_until("]?")) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
}

// A caller's backspace key erases in a line the program reads, whether the
// caller's terminal sends BS or DEL; a program taking keys one by one gets
// the key as it was sent.
TEST(RunKeys, BackspaceErasesInALineAndReachesAKeyReaderAsSent) {
  for (const char *backspace : {"\b", "\x7f"}) {
    SCOPED_TRACE(backspace[0] == '\b' ? "BS" : "DEL");
    RunCall call(Kind::SocketRaw);
    ASSERT_TRUE(call.started());
    ASSERT_TRUE(call.read_until("]?")) << call.seen();
    call.type("E");
    ASSERT_TRUE(call.read_until("TYPE A LINE: ")) << call.seen();
    call.type(std::string("hellp") + backspace + "o world\r");
    EXPECT_TRUE(call.read_until("GOT[hello world]\r\n")) << call.seen();
    ASSERT_TRUE(call.read_until("]?")) << call.seen();
    call.type("K");
    ASSERT_TRUE(call.read_until("READY")) << call.seen();
    call.type(backspace);
    char want[16];
    snprintf(want, sizeof want, "KEY[ %02x]", unsigned(uint8_t(backspace[0])));
    EXPECT_TRUE(call.read_until(want)) << call.seen();
    ASSERT_TRUE(call.read_until("]?")) << call.seen();
    call.type("Q");
    EXPECT_EQ(call.wait_exit(5000), 0);
  }
}

// The same flood from a caller who reads nothing back: its socket is reset
// when it goes, which the door sees at once however many keys wait.
TEST(RunKeys, AFloodFromACallerWhoReadsNothingThenAResetEndsTheCall) {
  RunCall call(Kind::SocketTelnet);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("H");
  ASSERT_TRUE(call.read_until("READY")) << call.seen();
  EXPECT_GT(call.flood(1024 * 1024, false), 48u * 1024);
  auto left = Clock::now();
  call.hang_up();
  EXPECT_EQ(call.wait_exit(5000), 99);
  EXPECT_LT(Clock::now() - left, std::chrono::milliseconds(1500));
  pid_t wrapper = read_pid_file(call.dir() + "/wrapper.pid");
  e2e::wait_gone(wrapper, 2000);
  EXPECT_TRUE(process_gone(wrapper));
}

// A program that prints every byte: the caller gets each as the line
// carries it (only the terminal's CR before LF added; IAC doubled on a
// telnet line), NUL and 0xFF included.
// A telnet caller's window size is the program's terminal's, and a caller
// who resizes while it runs gives it the new size and SIGWINCH.
TEST(RunSize, ATelnetCallerWhoResizesResizesTheProgramsTerminal) {
  RunCall call(Kind::SocketTelnet);
  ASSERT_TRUE(call.started());
  auto naws = [](int cols, int rows) {
    const unsigned char bytes[] = {255, 250, 31, 0, uint8_t(cols), 0, uint8_t(rows), 255, 240};
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
  };
  call.type(std::string("\xFF\xFB\x1F", 3) + naws(100, 40));  // IAC WILL NAWS, the size
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("Z");
  EXPECT_TRUE(call.read_until("SIZE1[40 100]")) << call.seen();
  call.type(naws(120, 50));
  e2e::wait_for_file(call.dir() + "/winch.seen", 2000);
  call.type("go" + call.enter());
  EXPECT_TRUE(call.read_until("SIZE2[50 120]")) << call.seen();
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  EXPECT_TRUE(std::filesystem::exists(call.dir() + "/winch.seen"));
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
}

TEST(RunBytes, EveryByteReachesTheCallerAsTheLineCarriesIt) {
  for (Kind kind : {Kind::SocketRaw, Kind::SocketTelnet}) {
    SCOPED_TRACE(kind == Kind::SocketRaw ? "raw" : "telnet");
    RunCall call(kind);
    ASSERT_TRUE(call.started());
    ASSERT_TRUE(call.read_until("]?")) << call.seen();
    call.type("B");
    ASSERT_TRUE(call.read_until(">END")) << call.seen();
    const std::string &seen = call.seen();
    size_t from = seen.find("BYTES<");
    ASSERT_NE(from, std::string::npos) << seen;
    from += 6;
    std::string got = seen.substr(from, seen.find(">END", from) - from);
    std::string want;
    for (int byte = 0; byte < 256; byte++) {
      if (byte == '\n') want += '\r';
      want += char(byte);
      if (byte == 0xFF && kind == Kind::SocketTelnet) want += char(byte);
    }
    EXPECT_EQ(got, want);
    ASSERT_TRUE(call.read_until("]?")) << call.seen();
    call.type("Q");
    EXPECT_EQ(call.wait_exit(5000), 0);
  }
}

// A caller's suspend key (^Z) stops the program on its terminal, where no
// shell of the caller's could ever resume it: it goes on, and reads the
// line typed after.
TEST(RunKeys, AProgramStoppedByTheCallersSuspendKeyGoesOn) {
  RunCall call(Kind::SocketRaw);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("E");
  ASSERT_TRUE(call.read_until("TYPE A LINE: ")) << call.seen();
  call.type("\032");
  // The line comes a moment after the suspend key, as a caller types it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  call.type("after the stop\r");
  EXPECT_TRUE(call.read_until("GOT[after the stop]\r\n")) << call.seen();
  EXPECT_TRUE(call.read_until("]?")) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
}

// Keys typed at a program that never reads: when it ends they go back to
// the menu in order, and the next program chosen among them reads the
// rest, with nothing lost on the way, whether they fit in what its
// terminal and the bridge hold back or are far more, most of them still
// on the line when it ends. Pasted straight into a program that reads
// more slowly than they come, they all arrive too.
struct Typed {
  const char *name;
  bool sleeperFirst;  // typed while a program that never reads runs
  int lines;
};

void PrintTo(const Typed &typed, std::ostream *os) { *os << typed.name; }

class RunTypedAhead : public ::testing::TestWithParam<Typed> {};

TEST_P(RunTypedAhead, KeysAProgramLeftUnreadAllReachTheNextProgram) {
  const int lines = GetParam().lines;
  RunCall call(Kind::SocketRaw);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  if (GetParam().sleeperFirst) {
    call.type("S");
    ASSERT_TRUE(call.read_until("SLEEPING")) << call.seen();
  }
  std::string keys = "C";
  for (int n = 0; n < lines; n++) keys += "line" + std::to_string(n) + "\r";
  call.type(keys + "END\r");
  EXPECT_TRUE(call.read_until("COUNT[" + std::to_string(lines) + "]", 15000)) << call.seen();
  EXPECT_EQ(call.seen().find("BAD["), std::string::npos);
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, RunTypedAhead,
                         ::testing::Values(Typed{"AsMuchAsTheTerminalHolds", true, 1400},  // 11 KiB
                                           Typed{"FarMoreThanTheTerminalHolds", true, 12000},  // 115 KiB
                                           Typed{"PastedIntoAReadingProgram", false, 12000}),
                         [](const ::testing::TestParamInfo<Typed> &info) {
                           return std::string(info.param.name);
                         });

// A program that has ended before the door has even looked at it, chosen
// over and over with the keys typed ahead: each run shows its line and
// brings the menu back, and the door does not sleep between them.
TEST(RunKeys, ProgramsThatEndAtOnceComeBackOneAfterAnother) {
  RunCall call(Kind::SocketRaw);
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  const int runs = 20;
  call.type(std::string(runs, 'X'));
  auto end = Clock::now() + std::chrono::seconds(10);
  int back = 0;
  for (; back < runs && Clock::now() < end; back++) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (!call.read_until("QUICK\r\n", left) || !call.read_until("]?", left)) break;
  }
  EXPECT_EQ(back, runs) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
}

struct DirectCase {
  const char *name;
  Kind kind;
  const char *streams;  // what the program's standard input and the board's number are
  const char *newline;  // the end of a line the program writes
};

const DirectCase DIRECT_LINES[] = {
    {"InheritedSocket", Kind::SocketRaw, "STDIN[socket:[*] BOARD[socket:[", "\n"},
    {"BoardPty", Kind::Pty, "STDIN[/dev/pts/", "\r\n"},
};

class RunDirect : public ::testing::TestWithParam<DirectCase> {};

// --run-direct: the program's standard input is the caller's line itself (a
// socket also stays open at the board's descriptor number, a board's
// terminal is handed over in its own modes), and it talks to the caller
// with nothing in between.
TEST_P(RunDirect, TheProgramGetsTheCallersLine) {
  const DirectCase &line = GetParam();
  RunCall call(line.kind, {"--run-direct"});
  ASSERT_TRUE(call.started());
  ASSERT_TRUE(call.read_until("]?")) << call.seen();
  call.type("D");
  std::string streams = line.streams;
  size_t star = streams.find('*');
  ASSERT_TRUE(call.read_until(streams.substr(0, star))) << call.seen();
  if (star != std::string::npos) {
    EXPECT_TRUE(call.read_until(streams.substr(star + 1))) << call.seen();
  }
  call.type(line.kind == Kind::Pty ? "straight\r" : "straight\n");
  EXPECT_TRUE(call.read_until(std::string("DIRECT GOT[straight]") + line.newline)) << call.seen();
  EXPECT_TRUE(call.read_until("]?")) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(5000), 0);
  // The board gets its terminal back as it gave it.
  if (line.kind == Kind::Pty) {
    EXPECT_TRUE(call.board_terminal_blocking());
  }
}

// --run-direct still ends the program within a second of a hang-up, and
// everything it started with it, what left its group included.
TEST_P(RunDirect, AHangUpEndsTheProgramAndAllItStarted) {
  RunCall call(GetParam().kind, {"--run-direct"});
  expect_hang_up_ends_all(call);
}

INSTANTIATE_TEST_SUITE_P(Lines, RunDirect, ::testing::ValuesIn(DIRECT_LINES),
                         [](const ::testing::TestParamInfo<DirectCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
