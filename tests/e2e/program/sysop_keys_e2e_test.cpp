// The sysop's extended keys at a program run from the menu, through the
// real binary and its attach socket: each reaches the program as its
// terminal sends that key, by the program's TERM (ansi for an ANSI caller,
// dumb otherwise) and the cursor-key mode the program has set.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "program_call.h"
#include "kit/posix/write_ignored.h"

namespace {

using namespace program_test;

int attach_to(const std::string &path) {
  int fd = e2e::connect_unix(path, 300);
  const char hello[] = "attach\n";
  if (fd >= 0 && send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL) == ssize_t(sizeof hello - 1))
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Waits for the door's first word to the watcher: it is attached then.
bool attached(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte;
  return poll(&ready, 1, 5000) > 0 && recv(fd, &byte, 1, MSG_PEEK) == 1;
}

void sysop_key(int fd, int code) {
  std::string line = "key " + std::to_string(code) + "\n";
  kit_send_ignored(fd, line.data(), line.size(), 0);
}

enum { EXTENDED = 0x100 };

struct SysopKey {
  const char *name;
  bool ansi;         // the caller's, so the program's TERM is ansi, else dumb
  const char *mode;  // what the program sends first (printf's format)
  int key;           // as the sysop's keyboard gives it
  const char *bytes;  // what the program reads, od's hex
};

void PrintTo(const SysopKey &row, std::ostream *os) { *os << row.name; }

const SysopKey SYSOP_KEYS[] = {
    {"UpAsTheTerminalSendsIt", true, "", EXTENDED | 72, " 1b 5b 41"},
    {"UpInTheApplicationCursorMode", true, "\\033[?1h", EXTENDED | 72, " 1b 4f 41"},
    {"LeftInTheApplicationCursorMode", true, "\\033[?1h", EXTENDED | 75, " 1b 4f 44"},
    {"Home", true, "", EXTENDED | 71, " 1b 5b 48"},
    {"Delete", true, "", EXTENDED | 83, " 1b 5b 33 7e"},
    {"PageDown", true, "", EXTENDED | 81, " 1b 5b 36 7e"},
    {"F1", true, "", EXTENDED | 59, " 1b 4f 50"},
    {"F12", true, "", EXTENDED | 134, " 1b 5b 32 34 7e"},
    // A dumb terminal has no arrows: the key after it is the first read.
    {"NoArrowOnADumbTerminal", false, "", EXTENDED | 72, " 78"},
};

class SysopKeys : public ::testing::TestWithParam<SysopKey> {};

TEST_P(SysopKeys, ReachTheProgramAsItsTerminalSendsThem) {
  const SysopKey &row = GetParam();
  e2e::Launch how;
  how.env["PELLORA_SCREEN"] = "socket:node.sock";
  std::string script = std::string("#!/bin/sh\nprintf '") + row.mode +
                       "'\nstty raw -echo\necho READY\n"
                       "k=$(dd bs=16 count=1 2>/dev/null | od -An -tx1)\nstty sane\n"
                       "echo \"KEY[$k]\"\n";
  Call call(board("K,RUN,./key.sh\n", {{"key.sh", script}}, row.ansi), how);
  ASSERT_TRUE(call.connected());
  ASSERT_TRUE(call.menu());
  int sysop = attach_to(call.dir() + "/node.sock");
  ASSERT_GE(sysop, 0);
  ASSERT_TRUE(attached(sysop));
  call.type("K");
  ASSERT_TRUE(call.see("READY")) << call.seen();
  // Keys apart, as a sysop types them: nothing outside the door shows
  // when it has taken one, and their order is what the row checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sysop_key(sysop, row.key);
  if (!row.ansi) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sysop_key(sysop, 'x');
  }
  EXPECT_TRUE(call.see(std::string("KEY[") + row.bytes + "]")) << call.seen();
  ASSERT_TRUE(call.menu()) << call.seen();
  close(sysop);
  call.type("Q");
  EXPECT_EQ(call.door().wait_exit(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, SysopKeys, ::testing::ValuesIn(SYSOP_KEYS),
                         [](const ::testing::TestParamInfo<SysopKey> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
