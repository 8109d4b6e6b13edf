// The real binary and the caller's terminal: a telnet caller is asked its
// terminal type, which a program gets as TERM; a clear is followed by a
// home for terminals whose clear leaves the cursor in place (UTF-8 lines,
// an xterm-like type), and for no one else; a program's UTF-8 reaches a
// UTF-8 caller as it is while its CP437 is still converted; compression
// the door never offered is refused.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

const std::string IAC = "\xFF", SB = "\xFA", SE = "\xF0", WILL = "\xFB", DONT = "\xFE";
const std::string TTYPE = "\x18", COMPRESS2 = "\x56";
const std::string ASK_TYPE = IAC + SB + TTYPE + "\x01" + IAC + SE;
const std::string CLEAR = "\x1b[2J", HOME = "\x1b[H";

Fixture board() {
  return Fixture{
      {"PELLORA.CFG", config_for("DOOR.SYS")},
      {"DOOR.SYS", door_sys("COM1:", 30, true)},
      {"MAIN.MNU", "N,TYPE,NEWS\r\nT,RUN,./term.sh\r\nU,RUN,./utf8.sh\r\nC,RUN,./cp437.sh\r\n"
                   "F,RUN,./forced.sh\r\nR,RUN,./line.sh\r\nQ,QUIT\r\n"},
      {"NEWS.ANS", "News\r\n"},
      {"MAIN.ANS", "\xC9\xCD\xBB Main\r\n"},
      {"term.sh", "#!/bin/sh\necho \"TERM[$TERM] SIZE[$(stty size)]\"\n"},
      // café, a box in UTF-8 and an emoji; then the same word in CP437 and
      // a CP437 box whose last two bytes happen to be valid UTF-8.
      {"utf8.sh", "#!/bin/sh\nprintf 'U<caf\\303\\251 \\342\\225\\224\\360\\237\\230\\200>\\n'\n"},
      {"cp437.sh", "#!/bin/sh\nprintf 'C<caf\\202 \\311\\315\\273>\\n'\n"},
      {"forced.sh", "#!/bin/sh\nprintf 'F<caf\\303\\251>\\n'\n"},
      {"line.sh", "#!/bin/sh\necho ready\nIFS= read -r l\nprintf 'R<%s>\\n' \"$l\"\n"},
  };
}

// A telnet caller that names its terminal (or, for "", says it will not).
void name_terminal(e2e::Door &door, const std::string &name) {
  door.read_until(IAC + "\xFD" + TTYPE);  // DO TTYPE
  if (name.empty()) {
    door.send(IAC + "\xFC" + TTYPE);  // WONT TTYPE
    return;
  }
  door.send(IAC + WILL + TTYPE);
  door.read_until(ASK_TYPE);
  door.send(IAC + SB + TTYPE + std::string(1, '\0') + name + IAC + SE);
}

struct TermCase {
  const char *label;
  std::string named;  // "" for a caller who names none
  const char *term;   // what the program gets
  bool homes;         // a clear is followed by a home
};

class TelnetTerminal : public ::testing::TestWithParam<TermCase> {};

TEST_P(TelnetTerminal, TheTypeReachesTheProgramAndDecidesTheHome) {
  const TermCase &c = GetParam();
  e2e::Door door(board(), ",telnet");
  ASSERT_TRUE(door.connected());
  name_terminal(door, c.named);
  size_t mark = door.read_until("]?").size();
  door.send("T");
  std::string seen = door.read_until("]?", mark);
  EXPECT_NE(seen.find(std::string("TERM[") + c.term + "]", mark), std::string::npos)
      << seen.substr(mark);
  mark = seen.size();
  door.send("N");
  seen = door.read_until("Hit ENTER", mark);
  size_t clear = seen.find(CLEAR, mark);
  ASSERT_NE(clear, std::string::npos);
  EXPECT_EQ(seen.compare(clear + CLEAR.size(), HOME.size(), HOME) == 0, c.homes)
      << seen.substr(clear);
  door.send("\rQ");
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, TelnetTerminal,
    ::testing::Values(TermCase{"Xterm256", "XTERM-256COLOR", "xterm-256color", true},
                      TermCase{"Vt100", "VT100", "vt100", true},
                      TermCase{"AnsiBbs", "ANSI-BBS", "ansi", false},
                      TermCase{"Unknown", "NOSUCHTERMINAL", "ansi", false},
                      TermCase{"PathIsNoName", "../../../bin/sh", "ansi", false},
                      TermCase{"NoneNamed", "", "ansi", false}),
    [](const auto &info) { return std::string(info.param.label); });

// A raw line knows nothing of the caller's terminal: its clear stays as
// the door has always sent it. A UTF-8 line's clear homes.
TEST(ClearHome, OnlyWhereTheTerminalIsKnownNotToHome) {
  for (const char *suffix : {",raw", ",raw,utf8"}) {
    SCOPED_TRACE(suffix);
    e2e::Door door(board(), suffix);
    ASSERT_TRUE(door.connected());
    size_t mark = door.read_until("]?").size();
    door.send("N");
    std::string seen = door.read_until("Hit ENTER", mark);
    size_t clear = seen.find(CLEAR, mark);
    ASSERT_NE(clear, std::string::npos);
    bool homed = seen.compare(clear + CLEAR.size(), HOME.size(), HOME) == 0;
    EXPECT_EQ(homed, std::string(suffix) == ",raw,utf8") << seen.substr(clear);
    // Every clear, the first screen's too, and nothing else.
    size_t clears = 0, homes = 0;
    for (size_t at = seen.find(CLEAR); at != std::string::npos; at = seen.find(CLEAR, at + 1))
      clears++;
    for (size_t at = seen.find(HOME); at != std::string::npos; at = seen.find(HOME, at + 1))
      homes++;
    EXPECT_EQ(homes, homed ? clears : 0u);
    door.send("\rQ");
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

// On a UTF-8 line: a program's UTF-8 as it is, its CP437 converted, and a
// program the sysop lists in PELLORA_CP437 converted whatever it writes.
TEST(Utf8Program, ValidUtf8PassesAndCp437IsConverted) {
  e2e::Launch how;
  how.env["PELLORA_CP437"] = "./forced.sh";
  e2e::Door door(board(), ",raw,utf8", how);
  ASSERT_TRUE(door.connected());
  size_t mark = door.read_until("]?").size();
  door.send("U");
  std::string seen = door.read_until("]?", mark);
  EXPECT_NE(seen.find("U<caf\xC3\xA9 \xE2\x95\x94\xF0\x9F\x98\x80>\r\n", mark), std::string::npos)
      << seen.substr(mark);
  mark = seen.size();
  door.send("C");
  seen = door.read_until("]?", mark);
  EXPECT_NE(seen.find("C<caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97>\r\n", mark),
            std::string::npos)
      << seen.substr(mark);
  mark = seen.size();
  door.send("F");
  seen = door.read_until("]?", mark);
  // ├⌐: the two bytes of é, each a CP437 glyph.
  EXPECT_NE(seen.find("F<caf\xE2\x94\x9C\xE2\x8C\x90>\r\n", mark), std::string::npos)
      << seen.substr(mark);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// A UTF-8 caller typing a line at a program: an erase takes back a whole
// character, as on the caller's own terminal, not one of its bytes.
TEST(Utf8Program, AnEraseInALineTakesAWholeCharacter) {
  e2e::Door door(board(), ",raw,utf8");
  ASSERT_TRUE(door.connected());
  size_t mark = door.read_until("]?").size();
  door.send("R");
  door.read_until("ready", mark);  // keys typed from now on are the program's
  door.send("a\xC3\xA9\x7F" "b\r");
  std::string seen = door.read_until("]?", mark);
  EXPECT_NE(seen.find("R<ab>\r\n", mark), std::string::npos) << seen.substr(mark);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// A caller who starts compression unasked: the marker is refused, what
// follows is read as the keys it is, and an offer of compression is
// declined.
TEST(TelnetOptions, CompressionNobodyAgreedToIsRefused) {
  e2e::Door door(board(), ",telnet");
  ASSERT_TRUE(door.connected());
  size_t mark = door.read_until("]?").size();
  door.send(IAC + WILL + COMPRESS2 + IAC + SB + COMPRESS2 + IAC + SE + "N");
  std::string seen = door.read_until("Hit ENTER", mark);
  EXPECT_NE(seen.find(IAC + DONT + COMPRESS2, mark), std::string::npos);
  EXPECT_NE(seen.find("News", mark), std::string::npos) << seen.substr(mark);
  door.send("\rQ");
  EXPECT_EQ(door.wait_exit(), 0);
}

// ,probe: the door asks the terminal once, in one write; a terminal that
// answers tells its size and that it speaks UTF-8, keys typed meanwhile
// stay keys; one that does not answer leaves the call as it was, a second
// later.
const std::string PROBE = "\x1b[s\x1b[6n\xC3\xA9\x1b[6n\x1b[999;999H\x1b[6n\x1b[u\x1b[K";

TEST(Probe, AnAnsweringTerminalGivesItsSizeAndUtf8) {
  e2e::Door door(board(), ",raw,probe");
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until(PROBE);
  ASSERT_EQ(seen.substr(0, PROBE.size()), PROBE);
  door.send("\x1b[5;1R\x1b[5;2RT\x1b[40;132R");  // é took one column; a T typed
  seen = door.read_until("SIZE[40 132]", PROBE.size());  // the menu, then the T's program
  EXPECT_NE(seen.find("\xE2\x95\x94"), std::string::npos) << "screens not in UTF-8";
  EXPECT_NE(seen.find("SIZE[40 132]"), std::string::npos) << seen.substr(PROBE.size());
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Probe, ASingleByteTerminalStaysCp437) {
  e2e::Door door(board(), ",raw,probe");
  ASSERT_TRUE(door.connected());
  door.read_until(PROBE);
  door.send("\x1b[5;1R\x1b[5;3R\x1b[40;132R");  // é took two columns
  door.read_until("]?");
  door.send("T");
  std::string seen = door.read_until("SIZE[40 132]");
  EXPECT_NE(seen.find("SIZE[40 132]"), std::string::npos);
  EXPECT_NE(seen.find("\xC9"), std::string::npos) << "screens not CP437";
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Probe, ASilentTerminalLeavesTheCallAsItWas) {
  e2e::Door door(board(), ",raw,probe");
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until("]?");
  EXPECT_EQ(seen.substr(0, PROBE.size()), PROBE);
  EXPECT_NE(seen.find("\xC9", PROBE.size()), std::string::npos) << "screens not CP437";
  door.send("T");
  seen = door.read_until("SIZE[25 80]");
  EXPECT_NE(seen.find("SIZE[25 80]"), std::string::npos);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

// Without ,probe the door asks nothing.
TEST(Probe, OffByDefault) {
  e2e::Door door(board(), ",raw");
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until("]?");
  EXPECT_EQ(seen.find("\x1b[6n"), std::string::npos);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
