// What of a recording reaches the sysop's terminal in playback: text, the
// plain controls and the sequences that move the cursor, erase and set
// colours; nothing that retitles the window, writes the clipboard, asks the
// terminal for an answer or switches its character set.
#include <gtest/gtest.h>

#include <string>

#include "tools/cast/safe_ansi.h"

namespace {

struct FilterCase {
  const char *name;
  std::string in, out;
};

const FilterCase CASES[] = {
    {"TextAndBoxes", "Hi \xe2\x95\x94\xe2\x95\x90", "Hi \xe2\x95\x94\xe2\x95\x90"},
    {"PlainControls", "a\r\n\tb\x08\x07", "a\r\n\tb\x08\x07"},
    {"OtherControlsDropped", "a\x01\x0e\x0f\x7f" "b", "ab"},
    {"Colours", "\x1b[0;44;1;37mX\x1b[38;5;208mY", "\x1b[0;44;1;37mX\x1b[38;5;208mY"},
    {"CursorAndErase", "\x1b[2J\x1b[10;5H\x1b[K\x1b[3A\x1b[s\x1b[u",
     "\x1b[2J\x1b[H\x1b[10;5H\x1b[K\x1b[3A\x1b[s\x1b[u"},
    {"CursorShownAndHidden", "\x1b[?25l\x1b[?25h", "\x1b[?25l\x1b[?25h"},
    {"TitleDropped", "a\x1b]0;owned\x07" "b", "ab"},
    {"ClipboardDropped", "a\x1b]52;c;ZXZpbA==\x1b\\b", "ab"},
    {"DeviceStatusQueryDropped", "a\x1b[6n\x1b[c\x1b[>c\x1b[21tb", "ab"},
    {"ModesDropped", "a\x1b[?1049h\x1b[?1000h\x1b[4hb", "ab"},
    {"DcsAndApcDropped", "a\x1bPq#0;2;0;0;0\x1b\\\x1b_hidden\x1b\\b", "ab"},
    {"CharsetSwitchDropped", "a\x1b(0\x1b)0\x1b" "cb", "ab"},
    {"C1InUtf8Dropped", "a\xc2\x9b" "6n\xc2\x9d" "0;x\xc2\x9c" "b", "a6n0;xb"},
    {"SaveRestoreKept", "\x1b" "7x\x1b" "8", "\x1b" "7x\x1b" "8"},
    {"OverlongCsiDropped", "a\x1b[" + std::string(100, '1') + "mb", "a" + std::string(59, '1') + "mb"},
    {"MalformedUtf8Replaced", std::string("a\xd1\x00" "b\xc0\x9b" "6n\xed\xa0\x80", 12),
     "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd" "6n\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"EscBreaksCsi", "\x1b[1\x1b[2Jx", "\x1b[2J\x1b[Hx"},
};

class SafeAnsiFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SafeAnsiFilter, PassesOnlyTheSafeSubset) {
  const FilterCase &c = GetParam();
  SafeAnsi f;
  std::string out;
  safe_ansi_filter(f, c.in, out);
  EXPECT_EQ(out, c.out);
  // The same text split at every point comes out the same.
  for (size_t at = 1; at < c.in.size(); at++) {
    if ((static_cast<unsigned char>(c.in[at]) & 0xC0) == 0x80) continue;  // whole characters
    SafeAnsi g;
    std::string split;
    safe_ansi_filter(g, c.in.substr(0, at), split);
    safe_ansi_filter(g, c.in.substr(at), split);
    EXPECT_EQ(split, c.out) << "split at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Play, SafeAnsiFilter, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
