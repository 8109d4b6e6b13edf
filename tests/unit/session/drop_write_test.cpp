// The drop files the door writes for the programs it runs, read back by
// the door's own readers: every field a reader takes comes back as the
// door wrote it, in a table of calls (a UTF-8 telnet caller on standard
// input and output, a local session, a --run-direct socket) by format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door_state.h"
#include "host/linux/text/drop_text.h"
#include "host/test/test_host.h"
#include "machine/dos.h"
#include "session/options.h"
#include "session/session.h"
#include "session_files.h"

namespace {

DropFacts facts_of(const char *name, bool ansi, bool remote, uint16_t speed, int32_t seconds,
                   int node, int cols, int rows, bool utf8, int socket) {
  DropFacts f{};
  std::snprintf(f.name, sizeof f.name, "%s", name);
  f.ansi = ansi;
  f.remote = remote;
  f.speed = speed;
  f.secondsLeft = seconds;
  f.node = node;
  f.cols = cols;
  f.rows = rows;
  f.utf8 = utf8;
  f.socket = socket;
  f.now = testhost::START_CLOCK;  // the readers count BBSDEV.DRP's deadline from the clock
  f.dir = "/tmp/pellora-node3-abc";
  return f;
}

const DropFacts kTelnet = facts_of("ANN CALLER", true, true, 38400, 2400, 3, 100, 30, true, -1);
const DropFacts kLocal = facts_of("SYSOP", false, false, 0, 1799, 1, 80, 25, false, -1);
// 59 s is no whole minute; 0x90 is the PC's capital E acute.
const DropFacts kDirect = facts_of("JOS\x90 DE LA CRUZ", true, true, 19200, 59, 12, 132, 50, false, 7);

struct ReadBack {
  const char *label;
  const DropFacts *facts;
  DropKind kind;
  // What the reader stores: the name, ANSI, the seconds left, speed, port
  // and the node it finds (0: none), and the line DOOR32.SYS names ("":
  // none, a local session).
  const char *name;
  int16_t ansi;
  int32_t seconds;
  uint16_t speed;
  int16_t port;
  int32_t node;
  const char *door32Line = "";
};

const ReadBack kReadBacks[] = {
    {"TelnetDoorSys", &kTelnet, DROP_DOOR_SYS, "ANN CALLER", 1, 2400, 38400, 1, 3},
    {"TelnetDoor32", &kTelnet, DROP_DOOR32_SYS, "ANN CALLER", 1, 2400, 38400, 1, 3, "stdio"},
    {"TelnetChain", &kTelnet, DROP_CHAIN_TXT, "ANN CALLER", 1, 2400, 38400, 1, 0},
    // DORINFO1.DEF's node is its name's: 1.
    {"TelnetDorinfo", &kTelnet, DROP_DORINFO1_DEF, "ANN CALLER", 1, 2400, 38400, 1, 1},
    {"TelnetBbsdev", &kTelnet, DROP_BBSDEV_DRP, "ANN CALLER", 1, 2400, 38400, 1, 3},
    // Time left in minutes, as the formats give it: 1799 s is 29 minutes.
    {"LocalDoorSys", &kLocal, DROP_DOOR_SYS, "SYSOP", 0, 1740, 0, 0, 1},
    {"LocalDoor32", &kLocal, DROP_DOOR32_SYS, "SYSOP", 0, 1740, 0, 0, 1},
    {"LocalChain", &kLocal, DROP_CHAIN_TXT, "SYSOP", 0, 1799, 0, 0, 0},
    // A name of one word has no last name: the reader joins the two lines
    // with a blank, as it has always read a DORINFO1.DEF.
    {"LocalDorinfo", &kLocal, DROP_DORINFO1_DEF, "SYSOP ", 0, 1740, 0, 0, 1},
    {"LocalBbsdev", &kLocal, DROP_BBSDEV_DRP, "SYSOP", 0, 1740, 0, 0, 1},
    {"DirectDoorSys", &kDirect, DROP_DOOR_SYS, "JOS\x90 DE LA CRUZ", 1, 0, 19200, 1, 12},
    {"DirectDoor32", &kDirect, DROP_DOOR32_SYS, "JOS\x90 DE LA CRUZ", 1, 0, 19200, 1, 12, "fd:7"},
    {"DirectChain", &kDirect, DROP_CHAIN_TXT, "JOS\x90 DE LA CRUZ", 1, 59, 19200, 1, 0},
    {"DirectDorinfo", &kDirect, DROP_DORINFO1_DEF, "JOS\x90 DE LA CRUZ", 1, 0, 19200, 1, 1},
    // BBSDEV.DRP is UTF-8: the name goes out as É and comes back as 0x90.
    {"DirectBbsdev", &kDirect, DROP_BBSDEV_DRP, "JOS\x90 DE LA CRUZ", 1, 0, 38400, 1, 12},
};

class DropWrite : public ::testing::TestWithParam<ReadBack> {
 protected:
  void SetUp() override { door_power_on(); }
  void TearDown() override { dos_reset(); }
  TempDir dir;
};

int read_kind(DropKind kind, const std::string &path) {
  switch (kind) {
    case DROP_DOOR_SYS: return read_door_sys(path.c_str());
    case DROP_DOOR32_SYS: return read_door32_sys(path.c_str());
    case DROP_CHAIN_TXT: return read_chain_txt(path.c_str());
    case DROP_DORINFO1_DEF: return read_dorinfo(path.c_str());
    case DROP_BBSDEV_DRP: return read_bbsdev_drp(path.c_str());
    case DROP_KINDS: break;
  }
  return -1;
}

TEST_P(DropWrite, TheDoorsOwnReaderTakesEveryField) {
  const ReadBack &c = GetParam();
  static char text[8192];
  size_t length = drop_text(c.kind, *c.facts, text, sizeof text);
  ASSERT_GT(length, 0u);
  std::string path = dir.write(dropKindNames[c.kind], std::string(text, length));
  ASSERT_EQ(read_kind(c.kind, path), 0) << drop_failure() << bbsdev_refusal() << "\n" << text;
  EXPECT_EQ(std::string(DoorSession.callerName), c.name);
  EXPECT_EQ(DoorSession.ansiGraphics, c.ansi);
  EXPECT_EQ(DoorSession.endTime, c.seconds);
  EXPECT_EQ(DoorSession.baudRate, c.speed);
  EXPECT_EQ(DoorSession.comPort, c.port);
  EXPECT_EQ(DoorOptions.dropNode, c.node);
  if (c.kind == DROP_DOOR32_SYS) {
    char setting[32] = "";
    LineNeed need = LineNeed::Any;
    bool named = drop_caller_line(setting, sizeof setting, &need);
    EXPECT_EQ(std::string(named ? setting : ""), c.door32Line);
  }
  if (c.kind == DROP_BBSDEV_DRP) {
    // What only BBSDEV.DRP says: the line, the size and the encoding.
    BbsdevDrop drop;
    char why[160] = "";
    ASSERT_TRUE(bbsdev_parse(text, length, testhost::START_CLOCK, &drop, why, sizeof why)) << why;
    const DropFacts &f = *c.facts;
    EXPECT_EQ(drop.comm, !f.remote ? BBSDEV_LOCAL : f.socket >= 0 ? BBSDEV_SOCKET : BBSDEV_STDIO);
    if (f.socket >= 0) {
      EXPECT_EQ(drop.socketFd, f.socket);
    }
    EXPECT_EQ(drop.cols, f.cols);
    EXPECT_EQ(drop.rows, f.rows);
    EXPECT_EQ(drop.encoding, f.utf8 ? BBSDEV_UTF8 : BBSDEV_CP437);
    EXPECT_EQ(drop.localDisplay, !f.remote);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DropWrite, ::testing::ValuesIn(kReadBacks),
                         [](const auto &info) { return std::string(info.param.label); });

// What the formats carry besides the readers' lines: the screen, no
// password, and the line count boards write.
TEST(DropText, SizeAndNoPassword) {
  DropFacts f = kTelnet;
  std::snprintf(f.name, sizeof f.name, "ANN\rCALLER\n");  // control bytes never split a line
  static char text[8192];
  std::string door = std::string(text, drop_text(DROP_DOOR_SYS, f, text, sizeof text));
  std::string chain = std::string(text, drop_text(DROP_CHAIN_TXT, f, text, sizeof text));
  std::string door32 = std::string(text, drop_text(DROP_DOOR32_SYS, f, text, sizeof text));
  auto line = [](const std::string &file, int n) {
    size_t at = 0;
    for (int i = 1; i < n; i++) at = file.find("\r\n", at) + 2;
    return file.substr(at, file.find("\r\n", at) - at);
  };
  auto lines = [](const std::string &file) {
    size_t n = 0;
    for (size_t at = 0; (at = file.find("\r\n", at)) != std::string::npos; at += 2) n++;
    return n;
  };
  EXPECT_EQ(lines(door), 52u);
  EXPECT_EQ(line(door, 10), "ANN?CALLER?");
  EXPECT_EQ(line(door, 14), "-");  // the password's place holds no password
  EXPECT_EQ(line(door, 18), "2400");
  EXPECT_EQ(line(door, 19), "40");
  EXPECT_EQ(line(door, 21), "30");  // page length: the caller's rows
  EXPECT_EQ(lines(chain), 32u);
  EXPECT_EQ(line(chain, 9), "100");
  EXPECT_EQ(line(chain, 10), "30");
  EXPECT_EQ(line(chain, 32), "3");
  EXPECT_EQ(lines(door32), 11u);
}

}  // namespace
