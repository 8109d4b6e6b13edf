// What follows a program run from the menu, through the real binary: the
// escape sequences a caller typed at it and the frames a transfer leaves
// are no menu choices, while plain keys typed ahead still are; a ZMODEM
// download with the caller's own receiver ends cleanly; an ANSI caller's
// terminal gets back the modes a program left switched, and nothing more
// than before when it left none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "program_call.h"

namespace {

using namespace program_test;

const char *MENU =
    "S,RUN,./sleeper.sh\nA,RUN,echo\tRAN-A\nB,RUN,echo\tRAN-B\nO,RUN,echo\tRAN-O\n"
    "M,RUN,echo\tRAN-M\n0,RUN,echo\tRAN-0\n";

// Keys typed while a program that reads nothing runs: the arrows and the
// page key are no choices (their last byte would be A, B, 5 or so), the M
// after them is.
TEST(HandBack, EscapeSequencesTypedAtAProgramAreNoMenuChoices) {
  Call call(board(MENU, {{"sleeper.sh", "#!/bin/sh\necho SLEEPING\nsleep 1\n"}}));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("S");
  ASSERT_TRUE(call.see("SLEEPING")) << call.seen();
  call.type("\x1b[A\x1b[B\x1bOA\x1b[5~\x1b[1;5B");
  // The M is a later key, typed apart from the sequences: a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  call.type("M");
  EXPECT_TRUE(call.see("RAN-M")) << call.seen();
  ASSERT_TRUE(call.menu()) << call.seen();
  std::string after = call.rest(500);
  for (const char *ran : {"RAN-A", "RAN-B", "RAN-O", "RAN-0"})
    EXPECT_EQ(call.seen().find(ran), std::string::npos) << ran << "\n" << call.seen();
  call.type("Q");
  EXPECT_EQ(call.door().wait_exit(5000), 0);
}


// A transfer with lrzsz's own sender or receiver on the caller's end of
// the line: the file arrives whole, the caller's side ends by itself, and
// what it sends at the end (ZFIN, OO) starts nothing at the menu, nor does
// the door send the caller anything but the menu after.
struct Transfer {
  const char *name;
  const char *entry;     // the menu's program
  const char *opening;   // its first header
  bool download;         // the caller receives
};

void PrintTo(const Transfer &row, std::ostream *os) { *os << row.name; }

const Transfer TRANSFERS[] = {
    {"Download", "sz\t-b\tfile.bin", "**\x18" "B00", true},
    {"Upload", "cd\tup\t&&\trz\t-b\t-y", "**\x18" "B01", false},
};

class HandBackTransfer : public ::testing::TestWithParam<Transfer> {};

TEST_P(HandBackTransfer, LeavesNothingForTheMenu) {
  const Transfer &row = GetParam();
  if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0)
    GTEST_SKIP() << "lrzsz is not installed";
  std::string data;
  for (int i = 0; i < 200000; i++) data += char((i * 7919) >> 3);
  TempDir caller("e2e");
  Fixture files{{"up/.keep", ""}};
  if (row.download)
    files["file.bin"] = data;
  else
    std::ofstream(caller.path() + "/file.bin", std::ios::binary) << data;
  Call call(board(std::string("T,RUN,") + row.entry + "\n" + MENU, files));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  call.type("T");
  // The program's first header; it sends nothing more until answered.
  ASSERT_TRUE(call.see(row.opening)) << call.seen();
  ASSERT_TRUE(call.see("\x11")) << call.seen();
  pid_t tool = fork();
  if (tool == 0) {
    int fd = call.door().fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    dup2(fd, 0);
    dup2(fd, 1);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    if (chdir(caller.path().c_str()) != 0) _exit(126);
    if (row.download)
      execl("/usr/bin/rz", "rz", "-b", "-y", static_cast<char *>(nullptr));
    else
      execl("/usr/bin/sz", "sz", "-b", "file.bin", static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(tool, 0);
  int status = -1;
  if (!e2e::wait_until([&] { return waitpid(tool, &status, WNOHANG) != 0; }, 20000)) {
    kill(tool, SIGKILL);
    waitpid(tool, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string got = row.download ? caller.path() + "/file.bin" : call.dir() + "/up/file.bin";
  EXPECT_EQ(read_whole_file(got), data);
  // The caller's tool read the line until it ended, perhaps the menu's
  // first screen with it: what comes now is what the menu did with what
  // followed.
  size_t atEnd = call.seen().size();
  call.rest(1000);
  call.type("M");
  EXPECT_TRUE(call.see("RAN-M")) << call.rest(0);
  ASSERT_TRUE(call.menu());
  std::string after = call.seen().substr(atEnd);
  EXPECT_EQ(after.find("RAN-"), after.rfind("RAN-")) << "more than M ran:\n" << after;
  EXPECT_EQ(after.find("OO"), std::string::npos) << after;
  call.type("Q");
  EXPECT_EQ(call.door().wait_exit(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, HandBackTransfer, ::testing::ValuesIn(TRANSFERS),
                         [](const ::testing::TestParamInfo<Transfer> &info) {
                           return std::string(info.param.name);
                         });

// What a program leaves switched and what comes between its last byte and
// the menu's clear.
struct LeftModes {
  const char *name;
  const char *program;  // printf's format
  bool ansi;
  const char *between;  // after the program's DONE line, before the clear
};

void PrintTo(const LeftModes &row, std::ostream *os) { *os << row.name; }

const LeftModes LEFT_MODES[] = {
    {"EveryModePutBack", "\\033[3;20r\\033[?6h\\033[1;31m\\033[?25l\\033[?1h\\033=DONE\\n", true,
     "\x1b[?6l\x1b[r\x1b[0m\x1b[?25h\x1b[?1l\x1b>"},
    {"OnlyWhatWasLeft", "\\033[?25l\\033[7mX\\033[m\\033[?25hDONE\\n", true, ""},
    {"ColoursReset", "\\033[1;44mDONE\\n", true, "\x1b[0m"},
    {"NotForACallerWithoutAnsi", "\\033[?25l\\033[1;31mDONE\\n", false, ""},
};

class HandBackModes : public ::testing::TestWithParam<LeftModes> {};

TEST_P(HandBackModes, TheCallersTerminalGetsBackWhatTheProgramLeft) {
  const LeftModes &row = GetParam();
  Call call(board("P,RUN,./modes.sh\n",
                  {{"modes.sh", std::string("#!/bin/sh\nprintf '") + row.program + "'\n"}},
                  row.ansi));
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.see("]?")) << call.seen();
  call.type("P");
  ASSERT_TRUE(call.see("DONE\r\n")) << call.seen();
  std::string clear = row.ansi ? "\x1b[2J" : "";  // a caller without ANSI gets none
  ASSERT_TRUE(call.see("]?")) << call.seen();
  const std::string &seen = call.seen();
  size_t done = seen.find("DONE\r\n") + 6;
  size_t menu = seen.find("Program board", done);
  ASSERT_NE(menu, std::string::npos) << seen;
  std::string between = seen.substr(done, menu - done);
  size_t cleared = between.rfind(clear);
  EXPECT_NE(cleared, std::string::npos) << between;
  if (cleared != std::string::npos) between.resize(cleared);
  EXPECT_EQ(between, row.between);
  call.type("Q");
  EXPECT_EQ(call.door().wait_exit(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, HandBackModes, ::testing::ValuesIn(LEFT_MODES),
                         [](const ::testing::TestParamInfo<LeftModes> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
