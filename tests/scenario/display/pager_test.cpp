// The paged text viewer behind a menu's MORE entry, seen by a remote caller
// on COM1: pages of 23 lines, the prompt and its answers, the two endings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scenario.h"

namespace {

const std::string GREY = "\x1b[0;40;37m";
const std::string PROMPT_TEXT = "<S>top, <N>onstop, <ENTER> for more?";
const std::string ERASE = "\x1b[60D\x1b[K";
const std::string PAUSE = "Hit ENTER: \r\n\r\n";  // answered with Enter

Fixture board(bool ansi, const std::string &file) {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 60, ansi)},
                 {"MAIN.MNU", "M,MORE,FILE.TXT\r\nQ,QUIT\r\n"},
                 {"FILE.TXT", file}};
}

// Lines "line 1" ... "line n", each ended by LF unless the last is left
// open.
std::string lines(int from, int to, bool lastEnded = true) {
  std::string s;
  for (int n = from; n <= to; n++) s += "line " + std::to_string(n) + (n < to || lastEnded ? "\n" : "");
  return s;
}
// The same lines as the caller receives them.
std::string shown(int from, int to) {
  std::string s;
  for (int n = from; n <= to; n++) s += "line " + std::to_string(n) + "\r\n";
  return s;
}

// What the caller received from the first selection prompt to the menu
// shown again, less the newline the menu writes before the viewer.
std::string viewer_output(const ScenarioResult &r, bool ansi) {
  const std::string &out = r.caller[0];
  size_t from = out.find("]?\r\n");
  if (from == std::string::npos) return "<no menu>";
  from += 4;
  std::string menu = ansi ? "\x1b[2J\r\n\x1b[1;36mYou have been" : "\r\nYou have been";
  size_t to = out.find(menu, from);
  if (to == std::string::npos) return "<no menu after>: " + out.substr(from);
  return out.substr(from, to - from);
}

struct PagerCase {
  const char *name;
  bool ansi;
  std::string file;
  std::function<void()> answers;  // the caller's keys after choosing MORE
  std::string expected;
};

class Pager : public ::testing::TestWithParam<PagerCase> {};

TEST_P(Pager, ShowsPagesAndEndsAsAnswered) {
  const PagerCase &c = GetParam();
  ScenarioResult r = run_scenario(board(c.ansi, c.file), [&] {
    testhost::caller_at_idle("M");
    c.answers();
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(viewer_output(r, c.ansi), c.expected);
  EXPECT_EQ(r.stepsLeft, 0u);
}

void enter() { testhost::caller_at_idle("\r"); }
void enter_twice() {
  testhost::caller_at_idle("\r");
  testhost::caller_at_idle("\r");
}

const std::string PROMPT = "\x1b[0;40;1;37m" + PROMPT_TEXT + GREY;
const std::string FIRST_ENDING = "\r\n" + GREY + PAUSE + "\r\n";
const std::string SECOND_ENDING = "\r\n" + GREY + PAUSE;

// 249 characters fill the line buffer; the line feed comes as an empty line.
const std::string LONG_LINE(249, 'w');

const PagerCase PAGER_CASES[] = {
    {"FiveLinesNoPrompt", true, lines(1, 5), enter, GREY + shown(1, 5) + FIRST_ENDING},
    {"EmptyFile", true, "", enter, GREY + FIRST_ENDING},
    {"TwentyThreeLinesEnded", true, lines(1, 23), enter_twice,
     GREY + shown(1, 23) + PROMPT + ERASE + FIRST_ENDING},
    {"TwentyThreeLinesLastOpen", true, lines(1, 23, false), enter_twice,
     GREY + shown(1, 23) + PROMPT + ERASE + SECOND_ENDING},
    {"TwoPages", true, lines(1, 30), enter_twice,
     GREY + shown(1, 23) + PROMPT + ERASE + shown(24, 30) + FIRST_ENDING},
    {"StopAtFirstPrompt", true, lines(1, 30), [] { testhost::caller_at_idle("S"); },
     GREY + shown(1, 23) + PROMPT + ERASE},
    {"LowerCaseStop", true, lines(1, 30), [] { testhost::caller_at_idle("s"); },
     GREY + shown(1, 23) + PROMPT + ERASE},
    {"NonstopShowsTheRest", true, lines(1, 60),
     [] {
       testhost::caller_at_idle("n");
       enter();
     },
     GREY + shown(1, 23) + PROMPT + ERASE + shown(24, 60) + FIRST_ENDING},
    {"OtherKeysLeaveThePromptWaiting", true, lines(1, 30),
     [] {
       testhost::caller_at_idle("x");
       testhost::caller_at_idle(std::string(1, '\0'));
       testhost::caller_at_idle("\n");
       testhost::caller_at_idle("\x1b");
       testhost::key_at_idle(256 + 59);  // F1
       testhost::key_at_idle(256 + 72);  // up arrow
       testhost::key_at_idle('q');
       enter_twice();
     },
     GREY + shown(1, 23) + PROMPT + ERASE + shown(24, 30) + FIRST_ENDING},
    {"LongLineIsTwoLinesOfThePage", true, LONG_LINE + "\n" + lines(1, 22), enter_twice,
     GREY + LONG_LINE + "\r\n\r\n" + shown(1, 21) + PROMPT + ERASE + shown(22, 22) +
         FIRST_ENDING},
    {"ColourPutBackAfterThePrompt", true, "@X1E" + lines(1, 24), enter_twice,
     GREY + "\x1b[0;44;1;33m" + shown(1, 23) + "\x1b[0;40;1;37m" + PROMPT_TEXT +
         "\x1b[0;44;1;33m" + ERASE + shown(24, 24) + FIRST_ENDING},
    {"PlainCallerSeesPlainPrompt", false, lines(1, 24), enter_twice,
     shown(1, 23) + PROMPT_TEXT + "\r\n" + shown(24, 24) + "\r\n" + PAUSE + "\r\n"},
    {"PlainCallerStops", false, lines(1, 24), [] { testhost::caller_at_idle("S"); },
     shown(1, 23) + PROMPT_TEXT + "\r\n"},
    {"CarriageReturnsDroppedCtrlZEnds", true, "one\r\ntwo\rthree\n\x1ahidden\n", enter,
     GREY + "one\r\ntwothree\r\n" + FIRST_ENDING},
};

INSTANTIATE_TEST_SUITE_P(Files, Pager, ::testing::ValuesIn(PAGER_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PagerHangUp, AtThePromptEndsTheProgramWithZero) {
  ScenarioResult r = run_scenario(board(true, lines(1, 30)), [] {
    testhost::caller_at_idle("M");
    testhost::carrier_at_idle(false);
  });
  EXPECT_EQ(r.exitCode, 0) << "a hang-up in the viewer is not the menu's 99";
  const std::string &out = r.caller[0];
  EXPECT_EQ(out.substr(out.size() - PROMPT.size()), PROMPT);
  EXPECT_FALSE(r.vectorHooked[0] || r.vectorHooked[1]) << "the driver must be removed";
}

TEST(PagerHangUp, OffAtTheFinalPauseEndsAtTheNextMenuKey) {
  ScenarioResult r = run_scenario(board(true, lines(1, 3)), [] {
    testhost::caller_at_idle("M");
    testhost::caller_at_idle("off\r");
    testhost::caller_at_idle("M");
  });
  EXPECT_EQ(r.exitCode, 99);
}

TEST(PagerMissingFile, WritesNothing) {
  Fixture files = board(true, "");
  files.erase("FILE.TXT");
  ScenarioResult r = run_scenario(files, [] {
    testhost::caller_at_idle("M");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(viewer_output(r, true), "");
  EXPECT_EQ(r.stepsLeft, 0u);
}

}  // namespace
