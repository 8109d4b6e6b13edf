// Display files shown by a menu's TYPE entry, seen by a remote caller on
// COM1: which form is picked, how the bytes are read and sent, and the real
// sample screens byte for byte and cell for cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/console.h"
#include "display_stream.h"
#include "machine/dos.h"
#include "scenario.h"
#include "vterm_reference.h"

namespace {

const std::string CLEAR = "\x1b[2J";
const std::string PAUSE = "Hit ENTER: \r\n\r\n";  // answered with Enter

Fixture board(bool ansi, const std::string &menu) {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 60, ansi)},
                 {"MAIN.MNU", menu}};
}

// What the caller received from the first selection prompt to the time line
// of the menu shown again: the TYPE entry's whole effect.
std::string after_first_prompt(const ScenarioResult &r, bool ansi) {
  const std::string &out = r.caller[0];
  size_t from = out.find("]?");
  if (from == std::string::npos) return "<no menu>";
  from += 2;
  size_t to = out.find(ansi ? "\r\n\x1b[1;36mYou have been" : "\r\nYou have been", from);
  if (to == std::string::npos) return "<no menu after>: " + out.substr(from);
  return out.substr(from, to - from);
}

// The caller chooses the entry and answers a pause with Enter; an Enter
// that reaches the menu instead matches no line.
ScenarioResult run_type_entry(const Fixture &files) {
  return run_scenario(files, [] {
    testhost::caller_at_idle("T");
    testhost::caller_at_idle("\r");
    testhost::caller_at_idle("Q");
  });
}

struct FileCase {
  const char *name;
  bool ansi;
  Fixture files;
  std::string body;  // what the file itself puts on the line
  bool shown;        // a file was shown, so the pause follows
  std::string entry = "NEWS";
};

class DisplayFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(DisplayFile, TypeEntrySendsTheFileAndPausesOnlyWhenShown) {
  const FileCase &c = GetParam();
  Fixture files = board(c.ansi, "T,TYPE," + c.entry + "\r\nQ,QUIT\r\n");
  files.insert(c.files.begin(), c.files.end());
  ScenarioResult r = run_type_entry(files);
  EXPECT_EQ(r.exitCode, 0);
  const std::string clear = c.ansi ? CLEAR : "";
  std::string expected = "\r\n" + clear + c.body + (c.shown ? PAUSE : "") + "\r\n" + clear;
  EXPECT_EQ(after_first_prompt(r, c.ansi), expected);
}

const std::string LONG_NAME(DOS_MAX_PATH - 4, 'N');
const std::string LONGEST_NAME(DOS_MAX_PATH - 5, 'N');

INSTANTIATE_TEST_SUITE_P(
    Forms, DisplayFile,
    ::testing::Values(
        FileCase{"AnsiCallerNeitherFile", true, {}, "", false},
        FileCase{"AnsiCallerOnlyBbs", true, {{"NEWS.BBS", "Plain news\r\n"}}, "Plain news\r\n", true},
        FileCase{"AnsiFormPreferred",
                 true,
                 {{"NEWS.BBS", "plain"}, {"NEWS.ANS", "\x1b[1mbold"}},
                 "\x1b[1mbold",
                 true},
        FileCase{"PlainCallerOnlyAns", false, {{"NEWS.ANS", "\x1b[31mart\r\n"}}, "", false},
        FileCase{"PlainCallerGetsBbs",
                 false,
                 {{"NEWS.ANS", "art"}, {"NEWS.BBS", "@X1Fplain@X07\r\n"}},
                 "plain\r\n",
                 true},
        FileCase{"LowerCaseFileName", true, {{"news.ans", "found"}}, "found", true},
        FileCase{"EmptyFile", true, {{"NEWS.ANS", ""}}, "", true},
        FileCase{"CrLfOnceLoneCrDropped", true, {{"NEWS.ANS", "a\r\nb\rc\r\n\r\n"}}, "a\r\nbc\r\n\r\n", true},
        FileCase{"NothingAfterCtrlZ", true, {{"NEWS.ANS", "shown\x1a\x1b[2Jhidden\r\n"}}, "shown", true},
        FileCase{"DelIsBackspace", true, {{"NEWS.ANS", "ab\x7f" "c"}}, "ab\bc", true},
        FileCase{"NulAndControlBytesPass",
                 true,
                 {{"NEWS.ANS", std::string("a\0b\x01\x08\x0c", 6)}},
                 std::string("a\0b\x01\x08\x0c", 6),
                 true},
        FileCase{"AtAtLineEndMovesToNextLine", true, {{"NEWS.ANS", "abc@\ndef\n"}}, "abc\r\n@def\r\n", true},
        FileCase{"CodeCutByLineEndActsAfterIt",
                 true,
                 {{"NEWS.ANS", "x@X\n1Fz\n"}},
                 "x\r\n\x1b[0;44;1;37mz\r\n",
                 true},
        FileCase{"AnsiSequencesByteForByte",
                 true,
                 {{"NEWS.ANS", "\x1b[1;31mred\x1b[0m\x1b[5;10H\x1b[s\x1b[u\r\n"}},
                 "\x1b[1;31mred\x1b[0m\x1b[5;10H\x1b[s\x1b[u\r\n",
                 true},
        FileCase{"HighBytesPass", true, {{"NEWS.ANS", "\xb0\xdb\xff"}}, "\xb0\xdb\xff", true},
        FileCase{"LongestNameShown", true, {{LONGEST_NAME + ".ANS", "long"}}, "long", true,
                 LONGEST_NAME},
        FileCase{"TooLongNameIsNoScreen", true, {{LONG_NAME + ".ANS", "long"}}, "", false,
                 LONG_NAME}),
    [](const auto &info) { return std::string(info.param.name); });

class SampleScreen : public ::testing::TestWithParam<const char *> {};

TEST_P(SampleScreen, SentByteForByte) {
  std::string art = read_display_sample(GetParam());
  ASSERT_GT(art.size(), 500u) << "sample missing: " << GetParam();
  Fixture files = board(true, "T,TYPE,ART\r\nQ,QUIT\r\n");
  files["ART.ANS"] = art;
  ScenarioResult r = run_type_entry(files);
  EXPECT_EQ(r.exitCode, 0);
  std::string expected = "\r\n" + CLEAR + expected_display_stream(art) + PAUSE + "\r\n" + CLEAR;
  std::string seen = after_first_prompt(r, true);
  ASSERT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected) << "first difference at byte "
                                << std::mismatch(seen.begin(), seen.end(), expected.begin()).first -
                                       seen.begin();
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleScreen,
                         ::testing::Values("bs-alove.ans", "n-silove.ans", "MMENU.ANS",
                                           "MAINMENU.ANS"),
                         [](const auto &info) { return sample_test_name(info.param); });

// The sample as the menu's own screen, with the time line and the prompt
// below it: the sysop's screen at the end of the call must show what the
// caller's terminal shows. MAINMENU.ANS sets a mode (ESC[?7h) that the
// console does not take, so it is compared byte for byte only.
class SampleOnScreen : public ::testing::TestWithParam<const char *> {};

TEST_P(SampleOnScreen, LocalScreenMatchesAReferenceTerminal) {
  std::string art = read_display_sample(GetParam());
  ASSERT_GT(art.size(), 500u);
  Fixture files = board(true, "Q,QUIT\r\n");
  files["MAIN.ANS"] = art;
  ScenarioResult r = run_scenario(files, [] { testhost::caller_at_idle("Q"); });
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_NE(r.caller[0].find(expected_display_stream(art)), std::string::npos);

  VtermReference reference;
  reference.feed(r.caller[0]);
  std::string report = compare_with_reference(r.screen, reference);
  EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleOnScreen,
                         ::testing::Values("bs-alove.ans", "n-silove.ans", "MMENU.ANS"),
                         [](const auto &info) { return sample_test_name(info.param); });

}  // namespace
