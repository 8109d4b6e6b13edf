// The real binary taking SIGHUP, SIGTERM, SIGINT and SIGPIPE as a board or
// the system sends them: a remote call on a loopback line, a local session
// on a pseudo-terminal with the sysop's screen up, and a program running
// from the menu when the board hangs up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/write_ignored.h"

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

using e2e::process_gone;

// The wrapper a RUN entry started and the program it started both end
// with the call, a game deaf to SIGHUP after the hang-up's grace (SIGTERM
// after 2 s, SIGKILL after 4 s); a survivor is killed so it cannot
// outlive the test.
void expect_program_gone(pid_t wrapper, pid_t game) {
  e2e::wait_gone(game, 6000);
  e2e::wait_gone(wrapper, 6000);
  EXPECT_TRUE(process_gone(wrapper));
  EXPECT_TRUE(process_gone(game));
  if (!process_gone(game)) kill(game, SIGKILL);
}

using e2e::read_pid_file;

// A script that stands for a game behind a wrapper: the shell and the
// program it started both write their process ids.
const char *SLOW_SCRIPT =
    "#!/bin/sh\n"
    "sleep 30 &\n"
    "echo $! > game.pid\n"
    "echo $$ > wrapper.pid\n"
    "wait\n";

Fixture signal_board(const std::string &port) {
  return Fixture{
      {"PELLORA.CFG", config_for("DOOR.SYS")},
      {"DOOR.SYS", door_sys(port, 30, true)},
      {"MAIN.MNU", "R,RUN,./slow.sh\nA,RUN,./ask.sh\nQ,QUIT\n"},
      {"MAIN.BBS", "Signal board\r\n"},
      {"slow.sh", SLOW_SCRIPT},
      {"ask.sh", "#!/bin/sh\necho $$ > ask.pid\nread -r answer\necho \"$answer\" > answer.txt\n"}};
}

// Chooses a RUN entry whose script writes wrapper.pid and game.pid, and
// reads both.
struct Game {
  pid_t wrapper;
  pid_t game;
};
Game start_game(e2e::Door &door, const char *key) {
  door.read_until("]?");
  door.send(key);
  pid_t game = read_pid_file(door.dir() + "/game.pid", 5000);
  return Game{read_pid_file(door.dir() + "/wrapper.pid", 5000), game};
}

// The door on a raw loopback line, headless, and its caller.
struct RemoteDoor : e2e::Door {
  RemoteDoor() : e2e::Door(signal_board("COM1:"), ",raw") {}
};

struct SignalCase {
  const char *name;
  int signal;
};

const SignalCase TERMINATING[] = {{"HUP", SIGHUP}, {"TERM", SIGTERM}, {"INT", SIGINT}};

std::string signal_name(const ::testing::TestParamInfo<SignalCase> &info) {
  return info.param.name;
}

class RemoteSignal : public ::testing::TestWithParam<SignalCase> {};

// The board hanging up is a lost carrier at the menu.
TEST_P(RemoteSignal, AtTheMenuEndsTheCallAsAHangUp) {
  RemoteDoor door;
  ASSERT_TRUE(door.connected());
  ASSERT_NE(door.read_until("]?").find("Enter Selection"), std::string::npos);
  kill(door.pid(), GetParam().signal);
  EXPECT_EQ(door.wait_exit(), 99);
  EXPECT_TRUE(door.closed_by_door());
}

// A board hanging up while a program runs from the menu: the program and
// what it started go with the call, and the door does not wait out the
// program's own time.
TEST_P(RemoteSignal, DuringARunEndsTheProgramAndTheCall) {
  RemoteDoor door;
  ASSERT_TRUE(door.connected());
  auto [wrapper, game] = start_game(door, "R");
  ASSERT_GT(game, 0);
  ASSERT_GT(wrapper, 0);
  auto sent = Clock::now();
  kill(door.pid(), GetParam().signal);
  EXPECT_EQ(door.wait_exit(10000), 99);
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(8));
  EXPECT_TRUE(door.closed_by_door());
  expect_program_gone(wrapper, game);
}

INSTANTIATE_TEST_SUITE_P(Signals, RemoteSignal, ::testing::ValuesIn(TERMINATING), signal_name);

// A reader that went away is a lost carrier for the line, never the end of
// the process: SIGPIPE from outside leaves the call going.
TEST(RemoteSignalPipe, LeavesTheCallGoing) {
  RemoteDoor door;
  ASSERT_TRUE(door.connected());
  door.read_until("]?");
  kill(door.pid(), SIGPIPE);
  EXPECT_EQ(door.wait_exit(300), -2);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_TRUE(door.closed_by_door());
}

// A local session on a pseudo-terminal that stands for the sysop's
// console. A stand-in for the board owns the terminal's session, so the
// door's end is no hang-up of the terminal that would kill what it left
// behind. The parent holds the terminal's own side open, so its modes can
// be read before the door starts and after it ends.
class LocalDoor {
 public:
  explicit LocalDoor(const Fixture &files = signal_board("COM0:")) {
    write_files(dir_.path(), files);
    if (!e2e::open_terminal(master_, terminal_, 30, 100)) return;
    tcgetattr(terminal_, &before_);
    e2e::Launch how;
    how.dir = dir_.path();
    how.env = {{"TERM", "xterm-256color"}};
    how.in = how.out = how.err = how.terminal = terminal_;
    board_ = e2e::start_door_under_board(how, pid_);
  }
  ~LocalDoor() {
    if (board_ > 0 && !reaped_) {
      if (pid_ > 0) kill(pid_, SIGKILL);
      waitpid(board_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (terminal_ >= 0) close(terminal_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string dir() const { return dir_.path(); }
  const termios &before() const { return before_; }
  termios now() const {
    termios t{};
    tcgetattr(terminal_, &t);
    return t;
  }
  const std::string &output() const { return output_; }

  void type(const std::string &keys) {
    kit_write_ignored(master_, keys.data(), keys.size());
  }
  // Drains the screen output for up to the given time; true once the text
  // has been seen since the last mark.
  bool read_until(const std::string &text, int timeoutMs = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(text, mark_) == std::string::npos && ms_left(end) > 0) drain(ms_left(end));
    size_t at = output_.find(text, mark_);
    if (at == std::string::npos) return false;
    mark_ = at + text.size();
    return true;
  }
  int wait_exit(int timeoutMs = 5000) {
    int code = e2e::wait_exit(board_, timeoutMs, [this](int ms) { drain(ms); });
    if (code != -2) reaped_ = true;
    drain(50);
    return code;
  }

 private:
  void drain(int ms) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, ms) <= 0) return;
    char buf[8192];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) output_.append(buf, size_t(n));
  }

  TempDir dir_;
  int master_ = -1;
  int terminal_ = -1;
  pid_t board_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string output_;
  size_t mark_ = 0;
};

// Whether the last time the output turned something on, it turned it off
// again afterwards.
bool undone_at_end(const std::string &out, const std::string &on, const std::string &off) {
  size_t lastOn = out.rfind(on);
  if (lastOn == std::string::npos) return true;
  size_t lastOff = out.rfind(off);
  return lastOff != std::string::npos && lastOff > lastOn;
}

class LocalSignal : public ::testing::TestWithParam<SignalCase> {};

// The sysop's terminal is handed back as it was found, whatever ends the door.
TEST_P(LocalSignal, AtTheMenuLeavesTheTerminalAsFound) {
  LocalDoor door;
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(door.read_until("Selection"));
  termios during = door.now();
  EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the screen is not up";
  kill(door.pid(), GetParam().signal);
  EXPECT_EQ(door.wait_exit(), 99);
  termios after = door.now();
  const termios &before = door.before();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag & OPOST, before.c_oflag & OPOST);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  const std::string &out = door.output();
  EXPECT_NE(out.find("\033[?1049h"), std::string::npos) << "never entered the alternate screen";
  EXPECT_TRUE(undone_at_end(out, "\033[?1049h", "\033[?1049l")) << "still on the alternate screen";
  EXPECT_TRUE(undone_at_end(out, "\033[?25l", "\033[?25h")) << "cursor left hidden";
}

// A program run from a local session reads the sysop's terminal as its own,
// and the door takes the terminal back afterwards.
TEST(LocalRun, TheProgramReadsTheTerminalAndTheDoorTakesItBack) {
  LocalDoor door;
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(door.read_until("Selection"));
  door.type("A");
  ASSERT_GT(read_pid_file(door.dir() + "/ask.pid", 5000), 0);
  door.type("forty-two\r");
  std::string answerPath = door.dir() + "/answer.txt";
  for (int i = 0; i < 250 && read_whole_file(answerPath).empty(); i++)
    door.read_until("\001never", 20);
  EXPECT_EQ(read_whole_file(answerPath), "forty-two\n");
  ASSERT_TRUE(door.read_until("Selection"));
  // The sysop's next key a moment after the menu, as it is typed: the
  // door taking its terminal back shows nothing to wait on.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  door.type("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  termios after = door.now();
  EXPECT_EQ(after.c_lflag, door.before().c_lflag);
}

// Ctrl-C at the sysop's keyboard while a program runs interrupts that
// program only; the door goes back to its menu.
TEST(LocalRun, CtrlCEndsTheProgramNotTheDoor) {
  LocalDoor door;
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(door.read_until("Selection"));
  door.type("R");
  pid_t wrapper = read_pid_file(door.dir() + "/wrapper.pid", 5000);
  pid_t game = read_pid_file(door.dir() + "/game.pid", 5000);
  ASSERT_GT(wrapper, 0);
  door.type("\003");
  ASSERT_TRUE(door.read_until("Selection"));
  EXPECT_TRUE(process_gone(wrapper));
  // A pause before the next key, as above.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  door.type("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  if (game > 0 && !process_gone(game)) kill(game, SIGKILL);
}

// The board hanging up during a program run from a local session.
TEST_P(LocalSignal, DuringARunEndsTheProgramAndLeavesTheTerminalAsFound) {
  LocalDoor door;
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(door.read_until("Selection"));
  door.type("R");
  pid_t game = read_pid_file(door.dir() + "/game.pid", 5000);
  pid_t wrapper = read_pid_file(door.dir() + "/wrapper.pid", 5000);
  ASSERT_GT(game, 0);
  ASSERT_GT(wrapper, 0);
  kill(door.pid(), GetParam().signal);
  EXPECT_EQ(door.wait_exit(10000), 99);
  EXPECT_EQ(door.now().c_lflag, door.before().c_lflag);
  expect_program_gone(wrapper, game);
}


// A game run from a local session that saves when it is hung up, which
// takes it half a second: the board's hang-up gives it the same grace as a
// caller's program (SIGHUP, SIGTERM 2 s later), though the door is gone
// at once, within a board's quarter second.
TEST_P(LocalSignal, DuringARunAGameHasTimeToSave) {
  Fixture files = signal_board("COM0:");
  files["MAIN.MNU"] = "S,RUN,./saver.sh\nQ,QUIT\n";
  files["saver.sh"] =
      "#!/bin/sh\n"
      "trap 'sleep 0.5; echo saved > game.save; exit 0' HUP\n"
      "echo $$ > saver.pid\n"
      "while :; do sleep 0.1; done\n";
  LocalDoor door(files);
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(door.read_until("Selection"));
  door.type("S");
  pid_t saver = read_pid_file(door.dir() + "/saver.pid", 5000);
  ASSERT_GT(saver, 0);
  auto signalled = Clock::now();
  kill(door.pid(), GetParam().signal);
  EXPECT_EQ(door.wait_exit(10000), 99);
  EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(1000));
  std::string save = door.dir() + "/game.save";
  e2e::wait_until([&] { return !read_whole_file(save).empty(); }, 3000);
  EXPECT_EQ(read_whole_file(save), "saved\n") << "the game was killed before it saved";
  e2e::wait_gone(saver, 3000);
  EXPECT_TRUE(process_gone(saver));
  if (!process_gone(saver)) kill(saver, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, LocalSignal, ::testing::ValuesIn(TERMINATING), signal_name);

}  // namespace

namespace {

// A game that shrugs off the hang-up signal, as many do, and a wrapper
// that becomes a second such program.
const char *DEAF_SCRIPT =
    "#!/bin/sh\n"
    "echo $$ > wrapper.pid\n"
    "nohup sleep 30 >/dev/null 2>&1 &\n"
    "echo $! > game.tmp\n"
    "sleep 0.2\n"  // the game has become nohup's sleep
    "exec nohup sh -c 'mv game.tmp game.pid; exec sleep 31' >/dev/null 2>&1\n";

Fixture run_board(const std::string &port) {
  Fixture files = signal_board(port);
  // A tab is no word separator: the shell replaces itself with the script,
  // so the program's leader too ignores SIGHUP.
  files["MAIN.MNU"] = "D,RUN,exec\t./deaf.sh\nB,RUN,./leave.sh\nM,RUN,./modes.sh\nQ,QUIT\n";
  files["deaf.sh"] = DEAF_SCRIPT;
  // Leaves a child running in the background and ends at once.
  files["leave.sh"] = "#!/bin/sh\n(sleep 77 & echo $! > left.pid)\n";
  // Switches on what a full-screen program may leave on: a hidden cursor,
  // mouse reporting, no autowrap, origin mode, the application keypad.
  files["modes.sh"] =
      "#!/bin/sh\nprintf '\\033[?25l\\033[?1000h\\033[?1006h\\033[?7l\\033[?6h\\033='\n"
      "echo done > modes.done\n";
  return files;
}

struct RunDoor : e2e::Door {
  explicit RunDoor(e2e::Launch how = {}) : e2e::Door(run_board("COM1:"), ",raw", how) {}
};

// A board that kills the door a quarter second after hanging up (SIGTERM,
// then SIGKILL) leaves nothing of a program behind, even one that ignores
// SIGHUP.
TEST(RunHangUp, BoardKillingTheDoorSoonAfterLeavesNoProgram) {
  RunDoor door;
  ASSERT_TRUE(door.connected());
  auto [wrapper, game] = start_game(door, "D");
  ASSERT_GT(game, 0);
  ASSERT_GT(wrapper, 0);
  kill(door.pid(), SIGTERM);
  // The board's grace, a pause of its own: not a wait for the door.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  kill(door.pid(), SIGKILL);
  door.wait_exit(5000);
  expect_program_gone(wrapper, game);
}

// A board that kills the door outright, with no hang-up first: nothing of
// a program is left behind, whether it still runs, ignores SIGHUP, or has
// ended leaving a child; nor when the board kills the door's whole group.
struct OutrightKill {
  const char *name;
  const char *key;        // D: a game deaf to SIGHUP; B: leaves a child
  bool wholeGroup;        // kill(-group) instead of the door alone
};

const OutrightKill OUTRIGHT_KILLS[] = {
    {"WhileADeafGameRuns", "D", false},
    {"AfterTheProgramLeftAChild", "B", false},
    {"WithTheDoorsWholeGroup", "D", true},
};

class RunKilled : public ::testing::TestWithParam<OutrightKill> {};

TEST_P(RunKilled, LeavesNoProgram) {
  const OutrightKill &row = GetParam();
  e2e::Launch how;
  how.ownGroup = row.wholeGroup;
  RunDoor door(how);
  ASSERT_TRUE(door.connected());
  pid_t wrapper = 0, game = 0;
  if (std::string(row.key) == "B") {
    door.read_until("]?");
    size_t seen = door.read_until("]?").size();
    door.send("B");
    game = read_pid_file(door.dir() + "/left.pid", 5000);
    door.read_until("]?", seen);  // the program has ended, its child runs on
    wrapper = game;
  } else {
    Game started = start_game(door, row.key);
    wrapper = started.wrapper;
    game = started.game;
  }
  ASSERT_GT(game, 0);
  ASSERT_GT(wrapper, 0);
  ASSERT_FALSE(process_gone(game));
  kill(row.wholeGroup ? -door.pid() : door.pid(), SIGKILL);
  door.wait_exit(5000);
  expect_program_gone(wrapper, game);
}

INSTANTIATE_TEST_SUITE_P(Outright, RunKilled, ::testing::ValuesIn(OUTRIGHT_KILLS),
                         [](const ::testing::TestParamInfo<OutrightKill> &info) {
                           return std::string(info.param.name);
                         });

// The caller going away while a program runs ends the program and the call.
TEST(RunHangUp, CallerLeavingDuringARunEndsTheCall) {
  RunDoor door;
  ASSERT_TRUE(door.connected());
  auto [wrapper, game] = start_game(door, "D");
  ASSERT_GT(game, 0);
  ASSERT_GT(wrapper, 0);
  auto left = Clock::now();
  door.hang_up();
  EXPECT_EQ(door.wait_exit(5000), 99);
  EXPECT_LT(Clock::now() - left, std::chrono::milliseconds(1500));
  expect_program_gone(wrapper, game);
}

// What a program left running in the background ends with the call.
TEST(RunHangUp, BackgroundChildrenEndWithTheCall) {
  RunDoor door;
  ASSERT_TRUE(door.connected());
  door.read_until("]?");
  size_t seen = door.read_until("]?").size();
  door.send("B");
  pid_t left = read_pid_file(door.dir() + "/left.pid", 5000);
  ASSERT_GT(left, 0);
  door.read_until("]?", seen);
  EXPECT_FALSE(process_gone(left)) << "the program's child ended before the call did";
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  e2e::wait_gone(left, 1000);
  EXPECT_TRUE(process_gone(left));
  if (!process_gone(left)) kill(left, SIGKILL);
}

// A program that changes the sysop's terminal modes: they are put back when
// the door takes the terminal again, and stay put back at the end.
TEST(LocalRun, TerminalModesArePutBackAfterTheProgram) {
  LocalDoor door(run_board("COM0:"));
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(door.read_until("Selection"));
  door.type("M");
  ASSERT_TRUE(door.read_until("\033[?6h"));
  ASSERT_TRUE(door.read_until("Selection"));
  // The sysop's next key a moment after the menu, as it is typed: the
  // door taking its terminal back shows nothing to wait on.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  door.type("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  const std::string &out = door.output();
  EXPECT_TRUE(undone_at_end(out, "\033[?25l", "\033[?25h")) << "cursor left hidden";
  EXPECT_TRUE(undone_at_end(out, "\033[?1000h", "\033[?1000l")) << "mouse reporting left on";
  EXPECT_TRUE(undone_at_end(out, "\033[?1006h", "\033[?1006l")) << "mouse reporting left on";
  EXPECT_TRUE(undone_at_end(out, "\033[?7l", "\033[?7h")) << "autowrap left off";
  EXPECT_TRUE(undone_at_end(out, "\033[?6h", "\033[?6l")) << "origin mode left on";
  EXPECT_TRUE(undone_at_end(out, "\033=", "\033>")) << "keypad left in application mode";
  EXPECT_TRUE(undone_at_end(out, "\033[?1049h", "\033[?1049l")) << "still on the alternate screen";
}

const SignalCase FATAL[] = {{"QUIT", SIGQUIT},     {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
                            {"ALRM", SIGALRM},     {"VTALRM", SIGVTALRM},
                            {"XCPU", SIGXCPU},     {"PROF", SIGPROF}, {"RTMIN", 0}};

class LocalFatal : public ::testing::TestWithParam<SignalCase> {};

// A signal that ends the process by default still finds the terminal put
// back first; the door dies of it.
TEST_P(LocalFatal, AtTheMenuLeavesTheTerminalAsFound) {
  LocalDoor door;
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(door.read_until("Selection"));
  int signal = GetParam().signal ? GetParam().signal : SIGRTMIN;
  kill(door.pid(), signal);
  EXPECT_EQ(door.wait_exit(), 125) << "the door did not die of the signal";
  termios after = door.now();
  EXPECT_EQ(after.c_lflag, door.before().c_lflag);
  EXPECT_EQ(after.c_iflag, door.before().c_iflag);
  const std::string &out = door.output();
  EXPECT_TRUE(undone_at_end(out, "\033[?1049h", "\033[?1049l")) << "still on the alternate screen";
  EXPECT_TRUE(undone_at_end(out, "\033[?25l", "\033[?25h")) << "cursor left hidden";
}

INSTANTIATE_TEST_SUITE_P(Signals, LocalFatal, ::testing::ValuesIn(FATAL), signal_name);

}  // namespace
