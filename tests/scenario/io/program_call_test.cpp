// The door's side of a program run in a remote call, on the test machine's
// scripted program: its output to the caller, the keys both ways, the keys
// it left unread given back to the menu, and the call's end at each step of
// the program's end.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"
#include "session/options.h"

namespace {

using testhost::START_CLOCK;

const char *SHOWN = "SHOWN BY THE MENU";

Fixture board() {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 60, false)},
                 {"MAIN.MNU", "A,RUN,./game\r\nT,TYPE,SHOWN\r\nQ,QUIT\r\n"},
                 {"SHOWN.BBS", std::string(SHOWN) + "\r\n"}};
}

testhost::ScriptedProgram program(std::vector<testhost::ProgramWrite> writes, size_t reads,
                                  int32_t endsAt) {
  testhost::ScriptedProgram p;
  p.writes = std::move(writes);
  p.reads = reads;
  p.endsAt = endsAt;
  return p;
}

void step_at(int32_t time, testhost::Action action, int value, const std::string &bytes = "") {
  testhost::Step step{};
  step.trigger = testhost::Trigger::Time;
  step.time = time;
  step.action = action;
  step.value = value;
  step.bytes = bytes;
  testhost::add(step);
}

// --- keys given back -------------------------------------------------------------

struct GiveBackCase {
  const char *label;
  size_t reads;          // keys the program reads
  int32_t endsAt;        // -1: once it has read them
  std::vector<int> read;  // what it read
  const char *unread;    // what went back to the door
  bool atHost = false;   // the host carries the program's bytes itself
};

const GiveBackCase GIVE_BACK_CASES[] = {
    // The caller answers the program's question and types the menu's next
    // choice before the program has ended.
    {"TheAnswerAndTheNextChoice", 1, -1, {'y'}, "T"},
    // A program that reads nothing leaves every key to the menu.
    {"AProgramThatReadsNothing", 0, 20, {}, "yT"},
    // The same with the caller's keys taken from the line by the host.
    {"TheAnswerAndTheNextChoiceAtHost", 1, -1, {'y'}, "T", true},
    {"AProgramThatReadsNothingAtHost", 0, 20, {}, "yT", true},
};

class KeysGivenBack : public ::testing::TestWithParam<GiveBackCase> {};

TEST_P(KeysGivenBack, AreTheMenusNextKeysAheadOfWhatComesLater) {
  const GiveBackCase &c = GetParam();
  ScenarioResult r = run_scenario(board(), [&] {
    testhost::ScriptedProgram p = program({{0, "GAME SAYS HELLO\r\n"}}, c.reads, c.endsAt);
    p.atHost = c.atHost;
    testhost::set_program(p);
    testhost::caller_at_idle("A");
    testhost::caller_at_idle("yT");  // one burst, while the program runs
    // Typed once the program has ended, while the given-back keys wait:
    // the line is held meanwhile, so they come after.
    testhost::caller_at_time(START_CLOCK + 30, "\rQ");
  });
  const testhost::ProgramSeen &seen = testhost::program_seen();
  ASSERT_TRUE(seen.ran);
  EXPECT_FALSE(seen.endedByCall);
  EXPECT_EQ(seen.keys, c.read);
  EXPECT_EQ(seen.unread, c.unread);
  size_t hello = r.caller[0].find("GAME SAYS HELLO");
  size_t shown = r.caller[0].find(SHOWN);
  ASSERT_NE(hello, std::string::npos) << "the program's output never reached the caller";
  ASSERT_NE(shown, std::string::npos) << "the key left unread was lost";
  EXPECT_LT(hello, shown);
  EXPECT_EQ(r.commands, "./game\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.callEnd, "quit");
  EXPECT_EQ(r.stepsLeft, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, KeysGivenBack, ::testing::ValuesIn(GIVE_BACK_CASES),
                         [](const auto &info) { return std::string(info.param.label); });

// The sysop's keys are the program's while it runs, hot keys included: an
// extended key reaches it as one (the host makes of it what the program's
// terminal sends), and F10 opens no chat.
TEST(ProgramKeys, TheSysopsKeysAndHotKeysGoToTheProgram) {
  constexpr int UP = HOST_KEY_EXTENDED + 72, F10 = HOST_KEY_EXTENDED + 68;
  ScenarioResult r = run_scenario(board(), [&] {
    testhost::set_program(program({{0, "GAME SAYS HELLO\r\n"}}, 3, -1));
    testhost::caller_at_idle("A");
    testhost::key_at_idle('x');
    testhost::key_at_idle(UP);
    testhost::key_at_idle(F10);
    testhost::caller_at_idle("Q");
  });
  const testhost::ProgramSeen &seen = testhost::program_seen();
  EXPECT_EQ(seen.keys, (std::vector<int>{'x', UP, F10}));
  EXPECT_EQ(seen.unread, "");
  for (const std::string &doing : testhost::call_doing()) EXPECT_NE(doing, "chat");
  EXPECT_EQ(r.exitCode, 0);
}

// --- output while the caller's line is full --------------------------------------

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += "line " + std::to_string(i) + " of the game\r\n";
  return text;
}

// A caller who takes a little at a time holds the program's output back;
// nothing of it is lost or reordered, the program still gets the key typed
// meanwhile, and the menu comes back after it.
TEST(ProgramOutput, WaitsForACallerWhoseLineIsFullAndLosesNothing) {
  const std::string flood = numbered_lines(300);  // some 6 KiB, the driver's ring three times
  ScenarioResult r = run_scenario(board(), [&] {
    testhost::set_output_limit(0, 64);
    testhost::set_drain_per_idle(0, 16);
    testhost::set_program(program({{0, flood}, {1, "GAME OVER\r\n"}}, 1, -1));
    testhost::caller_at_idle("A");
    testhost::caller_at_idle("k");
    testhost::caller_at_idle("Q");
  });
  const testhost::ProgramSeen &seen = testhost::program_seen();
  EXPECT_FALSE(seen.endedByCall);
  EXPECT_EQ(seen.writes, 2u);
  EXPECT_EQ(seen.keys, std::vector<int>{'k'});
  size_t at = r.caller[0].find(flood);
  ASSERT_NE(at, std::string::npos) << "the program's output was cut or reordered";
  EXPECT_EQ(r.caller[0].find("GAME OVER", at), at + flood.size());
  // The menu's status line and prompt (of which a caller this slow gets
  // only the start before Q ends the call).
  EXPECT_NE(r.caller[0].find("You have been on", at + flood.size()), std::string::npos);
  EXPECT_EQ(r.exitCode, 0);
}

// --- the hang-up at each step of a program's end ---------------------------------

// The program writes its first words, waits for a key, and writes its last
// words as it ends; the caller typed T (the menu's next choice) meanwhile.
const char *FIRST = "FIRST WORDS OF THE GAME\r\n";
const char *LAST = "LAST WORDS OF THE GAME\r\n";

testhost::ScriptedProgram ending_program() {
  return program({{0, FIRST}, {20, LAST}}, 0, 20);
}

void ending_call(bool atHost = false) {
  testhost::ScriptedProgram p = ending_program();
  p.atHost = atHost;
  testhost::set_program(p);
  testhost::caller_at_idle("A");
  testhost::caller_at_idle("T");
}

enum class At { Output, Time };

struct HangUpCase {
  const char *label;
  At at;
  // At::Output: bytes past the start of the named text ("" for the end of
  // LAST) the caller has received; At::Time: seconds into the call.
  const char *text;
  int offset;
  bool endedByCall;  // the program was ended by the hang-up, not by itself
  size_t writes;     // the writes it made
  bool atHost = false;  // the host carries the program's bytes itself
};

const HangUpCase HANG_UP_CASES[] = {
    {"WhileItWritesItsFirstWords", At::Output, "FIRST", 5, true, 1},
    {"WhileItWaits", At::Time, nullptr, 10, true, 1},
    {"WhileItWritesItsLastWords", At::Output, "LAST", 5, false, 2},
    {"AsItEndsWithAKeyLeftUnread", At::Output, "LAST", 24, false, 2},
    {"AsTheMenuComesBack", At::Output, "LAST", 30, false, 2},
    {"WhileItWritesItsFirstWordsAtHost", At::Output, "FIRST", 5, true, 1, true},
    {"WhileItWaitsAtHost", At::Time, nullptr, 10, true, 1, true},
    {"WhileItWritesItsLastWordsAtHost", At::Output, "LAST", 5, false, 2, true},
    {"AsTheMenuComesBackAtHost", At::Output, "LAST", 30, false, 2, true},
};

class ProgramHangUp : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(ProgramHangUp, EndsTheCallAndNothingAfterItActs) {
  const HangUpCase &c = GetParam();
  // Where the program's words fall in the caller's bytes, from the same
  // call with no hang-up (the scenario is the same byte for byte up to it).
  ScenarioResult whole = run_scenario(board(), [&] {
    ending_call(c.atHost);
    testhost::caller_at_time(START_CLOCK + 60, "\rQ");
  });
  size_t first = whole.caller[0].find(FIRST);
  size_t last = whole.caller[0].find(LAST);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(whole.caller[0].find(SHOWN, last), std::string::npos);
  ASSERT_FALSE(testhost::program_seen().endedByCall);

  ScenarioResult r = run_scenario(board(), [&] {
    ending_call(c.atHost);
    if (c.at == At::Time)
      step_at(START_CLOCK + c.offset, testhost::Action::Carrier, 0);
    else
      testhost::carrier_after_output(
          (std::string(c.text) == "FIRST" ? first : last) + size_t(c.offset), false);
    testhost::caller_at_time(START_CLOCK + 60, "\rQ");
  });
  const testhost::ProgramSeen &seen = testhost::program_seen();
  EXPECT_EQ(seen.endedByCall, c.endedByCall);
  EXPECT_EQ(seen.writes, c.writes);
  if (c.endedByCall) {
    EXPECT_LT(seen.endedAt, START_CLOCK + 20) << "the program ran on";
  }
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.callEnd, "lost carrier");
  EXPECT_EQ(r.caller[0].find(SHOWN), std::string::npos) << "a key went to the menu after the hang-up";
  EXPECT_EQ(r.commands, "./game\n");
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgramHangUp, ::testing::ValuesIn(HANG_UP_CASES),
                         [](const auto &info) { return std::string(info.param.label); });

// --- a program's bytes carried at the host ---------------------------------------

// A program whose bytes the host carries itself, past the UART, gives the
// caller and the local screen what the same program carried through the
// door's output gives: the door's own bytes before it come first, even
// those still in the driver's ring as it starts (a slow line, or a modem
// that holds CTS down until the program has written), and the door's
// after it follow its last.
struct AtHostCase {
  const char *label;
  size_t limit, drain;  // the line's output limit and what each idle drains
  bool ctsHeld;         // CTS down from before the program's start to 3 s into it
};

const AtHostCase AT_HOST_CASES[] = {
    {"AFastLine", 0, 0, false},
    {"ASlowLine", 64, 16, false},
    {"CtsHeldAtTheStart", 0, 0, true},
};

class ProgramAtHost : public ::testing::TestWithParam<AtHostCase> {};

TEST_P(ProgramAtHost, GivesTheCallerAndTheScreenWhatTheDoorsOutputGives) {
  const AtHostCase &c = GetParam();
  const std::string flood = numbered_lines(120);  // past the driver's ring
  auto call = [&](bool atHost) {
    return run_scenario(board(), [&] {
      testhost::set_output_limit(0, c.limit);
      testhost::set_drain_per_idle(0, c.drain);
      testhost::ScriptedProgram p =
          program({{0, "\x1b[1;33mGAME\xff SAYS HELLO\r\n"}, {1, flood}, {2, "GAME OVER\r\n"}}, 1,
                  -1);
      p.atHost = atHost;
      testhost::set_program(p);
      if (c.ctsHeld) testhost::cts_at_idle(false);
      testhost::caller_at_idle("A");
      if (c.ctsHeld) {
        testhost::Step up{};
        up.trigger = testhost::Trigger::Time;
        up.time = START_CLOCK + 3;
        up.action = testhost::Action::Cts;
        up.value = 1;
        testhost::add(up);
      }
      testhost::caller_at_idle("k");
      testhost::caller_at_idle("Q");
    });
  };
  ScenarioResult door = call(false);
  std::vector<int> doorKeys = testhost::program_seen().keys;
  ScenarioResult host = call(true);
  EXPECT_EQ(testhost::program_seen().keys, doorKeys);
  EXPECT_EQ(testhost::program_seen().keys, std::vector<int>{'k'});
  ASSERT_NE(door.caller[0].find(flood), std::string::npos);
  EXPECT_EQ(host.caller[0], door.caller[0]);
  for (int row = 0; row < 25; row++) EXPECT_EQ(host.row(row), door.row(row)) << "row " << row;
  EXPECT_EQ(host.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ProgramAtHost, ::testing::ValuesIn(AT_HOST_CASES),
                         [](const auto &info) { return std::string(info.param.label); });

// The caller's keys that the host hands the program from the line itself
// keep it from its idle bound, as the door's keys do: the call ends only
// once the caller has stopped typing for longer.
TEST(ProgramAtHostIdle, KeysTakenFromTheLineKeepTheProgramAwake) {
  ScenarioResult r = run_scenario(board(), [&] {
    const char *argv[] = {"pellora", "--program-idle", "8"};
    char error[200];
    ASSERT_TRUE(options_parse(3, argv, error, sizeof error)) << error;
    testhost::ScriptedProgram p = program({{0, "TYPE AWAY\r\n"}}, 100, -1);
    p.atHost = true;
    testhost::set_program(p);
    testhost::caller_at_idle("A");
    for (int32_t at = 5; at <= 35; at += 5) testhost::caller_at_time(START_CLOCK + at, "x");
  });
  const testhost::ProgramSeen &seen = testhost::program_seen();
  EXPECT_EQ(seen.keys, std::vector<int>(7, 'x'));
  EXPECT_TRUE(seen.endedByCall);
  EXPECT_GE(seen.endedAt, START_CLOCK + 35 + 8) << "the keys from the line were not counted";
  EXPECT_LE(seen.endedAt, START_CLOCK + 35 + 10);
  EXPECT_EQ(r.callEnd, "idle time-out in a program");
}

}  // namespace
