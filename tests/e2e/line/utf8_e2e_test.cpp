// The real binary with COM1 on a loopback line marked ,utf8: the caller's
// terminal gets UTF-8 throughout, and what it types in UTF-8 reaches the
// door as CP437, split sequences joined and broken ones dropped.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "session_files.h"

namespace {

// Screens with glyphs from both halves of CP437 and a control glyph.
Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                    {"DOOR.SYS", door_sys("COM1:", 30, true)},
                    {"MAIN.MNU", "N,TYPE,NEWS\r\nQ,QUIT\r\n"},
                    {"MAIN.ANS", "\xC9\xCD\xBB Caf\x82 \x0E\xFF!\r\n"},
                    {"NEWS.ANS", "News \xB0\xB1\xB2\r\n"}};
}

// Whether the bytes are whole, valid UTF-8 sequences.
bool valid_utf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char b = text[i];
    size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

struct Wiring {
  const char *name;
  const char *suffix;
  const char *option;  // on the command line, or nullptr
};

class Utf8Line : public ::testing::TestWithParam<Wiring> {};

TEST_P(Utf8Line, ScreensGoOutAsUtf8AndTypedLettersComeBackAsKeys) {
  const Wiring w = GetParam();
  e2e::Launch how;
  if (w.option) how.args.push_back(w.option);
  e2e::Door door(board(), w.suffix, how);
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until("Enter Selection");
  // ╔═╗ Café ♫ and a no-break space, colour codes untouched.
  EXPECT_NE(seen.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 Caf\xC3\xA9 \xE2\x99\xAB\xC2\xA0!"),
            std::string::npos);
  EXPECT_NE(seen.find("\x1b[1;37mEnter Selection - [ N Q ]?"), std::string::npos);

  size_t mark = seen.size();
  door.send("n");
  door.read_until("Hit ENTER: ", mark);
  // é split across two sends, a sequence broken off by Enter: the echo is
  // é as UTF-8 and the Enter still ends the pause.
  door.send("\xC3");
  door.send("\xA9\xE2\x96");
  door.send("\r");
  seen = door.read_until("Enter Selection", mark);
  EXPECT_NE(seen.find("News \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93", mark), std::string::npos);
  EXPECT_NE(seen.find("Hit ENTER: \xC3\xA9\r\n", mark), std::string::npos);

  // Past the telnet negotiation, nothing but whole UTF-8 characters.
  EXPECT_TRUE(valid_utf8(seen.substr(seen.find("\xE2\x95\x94"))));

  // Lone continuation bytes, an overlong form and a four-byte character
  // leave the decoder ready: the plain q after them ends the call.
  door.send("\x80\xBF\xC1\x91\xF0\x9F\x98\x80q");
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Wirings, Utf8Line,
                         ::testing::Values(Wiring{"Raw", ",raw,utf8", nullptr},
                                           Wiring{"Telnet", ",utf8", nullptr},
                                           Wiring{"OptionOnRaw", ",raw", "--utf8"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
