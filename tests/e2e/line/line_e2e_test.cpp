// The real binary with COM1 on a loopback tcp-listen line, talked to as a
// telnet client (or a raw socket) would: the caller's side of a whole call.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

const std::string IAC = "\xFF";
const std::string NEGOTIATION = "\xFF\xFB\x01"   // WILL ECHO
                                "\xFF\xFB\x03"   // WILL SGA
                                "\xFF\xFD\x03"   // DO SGA
                                "\xFF\xFB\x00"   // WILL BINARY
                                "\xFF\xFD\x00";  // DO BINARY

// A board with one menu whose screen carries a 0xFF byte (a CP437 glyph).
Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
               {"DOOR.SYS", door_sys("COM1:", 30, true)},
               {"MAIN.MNU", "Q,QUIT\n"},
               {"MAIN.BBS", "Hello \xFF there\r\n"}};
}

struct Wiring {
  const char *name;
  const char *suffix;
  bool telnet;
};

class LineEndToEnd : public ::testing::TestWithParam<Wiring> {};

TEST_P(LineEndToEnd, ACallRunsOverTheSocketAndEndsCleanly) {
  const Wiring w = GetParam();
  e2e::Door door(board(), w.suffix);
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until("Enter Selection");
  if (w.telnet) {
    EXPECT_EQ(seen.substr(0, NEGOTIATION.size()), NEGOTIATION);
    EXPECT_NE(seen.find("Hello \xFF\xFF there"), std::string::npos);
    // The client agrees; an IAC IAC key and a stray option request are
    // handled by the line and never reach the menu as a Q.
    door.send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFC\x18\xFF\xFF");
  } else {
    EXPECT_EQ(seen.find(IAC + IAC), std::string::npos);
    EXPECT_NE(seen.find("Hello \xFF there"), std::string::npos);
    door.send("\xFF");
  }
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_TRUE(door.closed_by_door());
}

TEST_P(LineEndToEnd, ACallerWhoGoesAwayIsAHangUp) {
  e2e::Door door(board(), GetParam().suffix);
  ASSERT_TRUE(door.connected());
  door.read_until("Enter Selection");
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 99);
}

// A caller pouring random bytes, telnet commands included, at the menu:
// the door stays up and still ends on Q. Every data byte is a menu key
// here, so the flood is kept to what the menu gets through in seconds; the
// megabyte flood against the ring runs on the test machine (com_test).
TEST_P(LineEndToEnd, AFloodOfRandomBytesLeavesTheDoorAlive) {
  const Wiring w = GetParam();
  e2e::Door door(board(), w.suffix);
  ASSERT_TRUE(door.connected());
  door.read_until("Enter Selection");
  std::mt19937 random(11);
  std::string flood(128 << 10, '\0');
  for (char &c : flood) {
    c = char(random());
    if (c == 'q' || c == 'Q') c = 'x';
  }
  for (size_t i = 0; i < flood.size(); i += 997) flood.replace(i, 3, "\xFF\xFA\x18");
  std::thread reader([&] { door.read_until("never sent", 0, 60000); });
  door.send(flood);
  EXPECT_TRUE(door.alive());
  door.send("\xFF\xF0");  // ends any subnegotiation left open
  // A full receive ring drops what comes on top, so Q is repeated until
  // the door has worked through its backlog.
  int exitCode = -2;
  for (int i = 0; i < 200 && exitCode == -2; i++) {
    door.send("q");
    exitCode = door.wait_exit(100);
  }
  EXPECT_EQ(exitCode, 0);
  reader.join();
}

INSTANTIATE_TEST_SUITE_P(Wirings, LineEndToEnd,
                         ::testing::Values(Wiring{"telnet", "", true},
                                           Wiring{"raw", ",raw", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
