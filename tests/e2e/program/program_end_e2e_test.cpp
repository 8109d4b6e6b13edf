// When a program run from the menu has ended, through the real binary: a
// shell killed by a signal key its program ignores leaves the program
// running and still carried; what a program leaves behind never holds the
// door, whatever it does to the terminal; and a program stopped where
// nothing would resume it goes on, without the door's processes spinning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "program_call.h"

namespace {

using namespace program_test;

// Answers each line it reads, deaf to the terminal's quit and interrupt
// keys, under a script's shell that is not deaf to them.
const char *READER =
    "trap '' QUIT INT\n"
    "sh -c 'echo $PPID > reader.pid'\n"
    "echo READY\n"
    "while read -r l; do echo \"got [$l]\"; done\n";

// The same reader under a leader that dies of the interrupt key (shells
// wait for their foreground command's end before they do).
const char *IGNORING_PYTHON =
    "import os\npid = os.fork()\n"
    "if pid == 0:\n    os.execvp('sh', ['sh', './reader.sh'])\n"
    "os.waitpid(pid, 0)\n";

struct SignalKey {
  const char *name;
  const char *key;
  const char *entry;  // the menu's command
};

const SignalKey SIGNAL_KEYS[] = {{"CtrlBackslash", "\x1c", "./ignore.sh"},
                                 {"CtrlC", "\x03", "python3\tignore.py"}};

void PrintTo(const SignalKey &key, std::ostream *os) { *os << key.name; }

Fixture ignoring_board(const std::string &entry) {
  return board("X,RUN," + entry + "\n",
               {{"reader.sh", READER},
                {"ignore.sh", "#!/bin/sh\nsh ./reader.sh\necho ENDED\n"},
                {"ignore.py", IGNORING_PYTHON}});
}

class IgnoredSignalKey : public ::testing::TestWithParam<SignalKey> {};

// The key kills the script's shell, not the program, which is still the
// caller's: it answers the next line, and a hang-up then ends the call at
// once and the program with it.
TEST_P(IgnoredSignalKey, LeavesTheProgramRunningAndCarried) {
  Call call(ignoring_board(GetParam().entry));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("X");
  ASSERT_TRUE(call.see("READY")) << call.seen();
  pid_t reader = e2e::read_pid_file(call.dir() + "/reader.pid");
  ASSERT_GT(reader, 0);
  call.type("hello\r");
  ASSERT_TRUE(call.see("got [hello]")) << call.seen();
  call.type(GetParam().key);
  // The next line comes a moment after the key, as a caller types it; the
  // shell's end has no sign the caller's side could wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call.type("after\r");
  EXPECT_TRUE(call.see("got [after]")) << call.seen();
  EXPECT_EQ(call.seen().find("]?", call.seen().find("READY")), std::string::npos)
      << "the menu came back while the program runs";
  auto left = Clock::now();
  call.door().hang_up();
  EXPECT_EQ(call.door().wait_exit(5000), 99);
  EXPECT_LT(ms_since(left), 1000);
  EXPECT_TRUE(gone_within(reader, 3000));
}

INSTANTIATE_TEST_SUITE_P(Keys, IgnoredSignalKey, ::testing::ValuesIn(SIGNAL_KEYS),
                         [](const ::testing::TestParamInfo<SignalKey> &info) {
                           return std::string(info.param.name);
                         });

// When such a program ends after all, the menu comes back.
TEST(IgnoredSignalKey, TheMenuComesBackWhenTheProgramEnds) {
  Call call(ignoring_board("./ignore.sh"));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("X");
  ASSERT_TRUE(call.see("READY")) << call.seen();
  call.type("\x1c");
  // A pause between the key and the line, as above.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call.type("last\r\x04");  // the line, then end-of-file at its read
  EXPECT_TRUE(call.see("got [last]")) << call.seen();
  EXPECT_TRUE(call.menu()) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.door().wait_exit(5000), 0);
}

// A program that ends while a child it leaves puts its terminal back into
// lines over and over: the door takes back what is unread without waiting
// for a line, every time, and the menu comes back each time.
const char *RACE_SCRIPT =
    "#!/usr/bin/env python3\n"
    "import os, termios, time\n"
    "print('RACE', flush=True)\n"
    "if os.fork() == 0:\n"
    "    modes = termios.tcgetattr(0)\n"
    "    modes[3] |= termios.ICANON\n"
    "    end = time.monotonic() + 1.5\n"
    "    while time.monotonic() < end:\n"
    "        termios.tcsetattr(0, termios.TCSANOW, modes)\n"
    "    os._exit(0)\n"
    "time.sleep(0.05)\n";

TEST(ProgramEnd, ALeftoverSettingTheTerminalsModesNeverHoldsTheDoor) {
  Call call(board("Y,RUN,python3\trace.py\n", {{"race.py", RACE_SCRIPT}}));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  const int runs = 30;
  int back = 0;
  for (; back < runs; back++) {
    call.type("Y");
    if (!call.see("RACE", 5000) || !call.menu(5000)) break;
  }
  EXPECT_EQ(back, runs) << call.seen();
  auto left = Clock::now();
  call.door().hang_up();
  EXPECT_EQ(call.door().wait_exit(5000), 99);
  EXPECT_LT(ms_since(left), 1000);
}

// The state and parent of a process, from /proc.
struct Stat {
  char state = '?';
  pid_t ppid = -1;
};

Stat stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  Stat stat;
  size_t close = text.rfind(')');
  if (close == std::string::npos) return stat;
  std::istringstream fields(text.substr(close + 1));
  fields >> stat.state >> stat.ppid;
  return stat;
}

// A job a program left in the background reads the terminal, which stops
// it (SIGTTIN): it is let go on once and then left stopped, and neither it
// nor the keeper above it uses the processor while the call goes on.
TEST(ProgramEnd, ABackgroundJobStoppedByTheTerminalCostsNothing) {
  Call call(board("J,RUN,./job.sh\n",
                  {{"job.sh",
                    "#!/bin/sh\nset -m\n"
                    "sh -c 'echo $$ > job.pid; sleep 0.3; exec cat' &\n"
                    "echo STARTED\n"}}));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("J");
  ASSERT_TRUE(call.see("STARTED")) << call.seen();
  ASSERT_TRUE(call.menu()) << call.seen();
  pid_t job = e2e::read_pid_file(call.dir() + "/job.pid");
  ASSERT_GT(job, 0);
  e2e::wait_until([&] { return stat_of(job).state == 'T'; }, 5000);
  // Time for the one let-go and the stop after it, which leave no mark to
  // wait on; then a fixed window the processor time is measured over.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pid_t keeper = stat_of(job).ppid;
  ASSERT_GT(keeper, 1);
  long before = e2e::cpu_ticks(job) + e2e::cpu_ticks(keeper);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long used = e2e::cpu_ticks(job) + e2e::cpu_ticks(keeper) - before;
  EXPECT_LE(used, 2) << "ticks in 2 s";
  EXPECT_EQ(stat_of(job).state, 'T');
  call.type("Q");
  EXPECT_EQ(call.door().wait_exit(5000), 0);
  EXPECT_TRUE(gone_within(job, 3000));
}

// A script that stops itself under the shell that started it, which waits
// for its end and would never resume it: it goes on, and the menu comes
// back.
TEST(ProgramEnd, AGrandchildThatStopsItselfGoesOn) {
  Call call(board("S,RUN,./wrap.sh\n",
                  {{"wrap.sh", "#!/bin/sh\n./stop.sh\necho WRAPPED\n"},
                   {"stop.sh", "#!/bin/sh\necho STOPPING\nkill -STOP $$\necho RESUMED\n"}}));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("S");
  ASSERT_TRUE(call.see("STOPPING")) << call.seen();
  EXPECT_TRUE(call.see("RESUMED", 5000)) << call.seen();
  EXPECT_TRUE(call.see("WRAPPED")) << call.seen();
  EXPECT_TRUE(call.menu()) << call.seen();
  call.type("Q");
  EXPECT_EQ(call.door().wait_exit(5000), 0);
}

}  // namespace
