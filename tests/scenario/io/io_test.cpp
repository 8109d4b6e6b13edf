// Session I/O seen from both sides: the idle timer, hot keys, the key
// merge, line input at "Hit ENTER" and the sysop chat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "count.h"
#include "door_state.h"
#include "scenario.h"

namespace {

using testhost::START_CLOCK;

const char *const MAIN_MENU = "Q,QUIT\r\nH,HELP\r\n";

Fixture remote_board(bool welcome = false, bool ansi = false) {
  Fixture f{{"PELLORA.CFG", config_for("DOOR.SYS")},
            {"DOOR.SYS", door_sys("COM1:", 60, ansi)},
            {"MAIN.MNU", MAIN_MENU}};
  if (welcome) f["WELCOME.BBS"] = "Hello caller\r\n";
  return f;
}

Fixture local_board(bool welcome = false) {
  Fixture f = remote_board(welcome);
  f["DOOR.SYS"] = door_sys("COM0:", 60, false);
  return f;
}

const std::string PROMPT = "Enter Selection - [ Q H ]?";

TEST(IdleTimer, BellAfter120SecondsHangUpAfter180WithDtrDropped) {
  ScenarioResult r = run_scenario(remote_board(), [] {
    // A mark fires as its second begins, before the door's pass in it.
    testhost::mark_at_time(START_CLOCK + 121);
    testhost::mark_at_time(START_CLOCK + 122);
  });
  ASSERT_EQ(r.marks.size(), 2u);
  const std::string &out = r.caller[0];
  size_t bell = out.find('\a');
  ASSERT_NE(bell, std::string::npos) << "the caller never heard the bell";
  EXPECT_LE(r.marks[0].callerBytes, bell) << "bell came at T+120";
  EXPECT_GT(r.marks[1].callerBytes, bell) << "no bell by T+121";
  EXPECT_EQ(count(out, "\a"), 1u) << "the bell sounds once per wait";
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.elapsed, 181) << "hang-up must come at T+181, not T+180";
  EXPECT_EQ(r.dtrDrops[0], 1u);
  EXPECT_TRUE(r.dtr[0]) << "the exit handler puts DTR back as found";
}

TEST(IdleTimer, LocalSessionTimesOutToo) {
  ScenarioResult r = run_scenario(local_board());
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.elapsed, 181);
  EXPECT_EQ(r.bells, 1u);
  EXPECT_TRUE(r.caller[0].empty());
}

TEST(IdleTimer, CountsFromTheEndOfAChat) {
  ScenarioResult r = run_scenario(remote_board(), [] {
    testhost::key_at_time(START_CLOCK + 100, (0x100 | 68));
    testhost::key_at_time(START_CLOCK + 200, 27);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.elapsed, 200 + 181);
}

TEST(IdleTimer, EachKeyRestartsTheWaitAtAPrompt) {
  // A caller typing one character every 100 seconds at "Hit ENTER" is never
  // warned or dropped; the menu's own wait then times out normally.
  ScenarioResult r = run_scenario(remote_board(true), [] {
    for (int i = 1; i <= 4; i++) testhost::caller_at_time(START_CLOCK + 100 * i, "x");
    testhost::caller_at_time(START_CLOCK + 500, "\r");
  });
  size_t prompt = r.caller[0].find(PROMPT);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(r.caller[0].find('\a'), r.caller[0].rfind('\a'));
  EXPECT_GT(r.caller[0].find('\a'), prompt) << "warned during the pause";
  EXPECT_EQ(r.elapsed, 500 + 181);
  EXPECT_EQ(r.exitCode, 99);
}

TEST(Keys, LocalKeyComesBeforeAWaitingRemoteByte) {
  ScenarioResult r = run_scenario(remote_board(), [] {
    testhost::key_at_time(START_CLOCK + 5, 'H');
    testhost::caller_at_time(START_CLOCK + 5, "Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(count(r.caller[0], PROMPT), 2u) << "HELP must run before QUIT";
}

struct HotKeyCase {
  const char *name;
  int key;
};

class HotKeys : public ::testing::TestWithParam<HotKeyCase> {};

// Keys that match no line do nothing; none of the hot keys may reach the
// menu as a key, so none may trigger the HELP line bound to their value.
TEST_P(HotKeys, LocalHotKeysAreNeverKeys) {
  const HotKeyCase &c = GetParam();
  Fixture f = local_board();
  f["MAIN.MNU"] = std::string("Q,QUIT\r\n") + char(c.key == 324 ? 'Z' : c.key) + ",HELP\r\n";
  ScenarioResult r = run_scenario(f, [&] {
    testhost::key_at_idle(c.key);
    testhost::key_at_idle(27);  // ends a chat if one was asked for
    testhost::key_at_idle('Q');
  });
  EXPECT_EQ(r.exitCode, 0);
  std::string screen = r.text();
  EXPECT_EQ(screen.find("Sysop is now online") != std::string::npos, c.key == 324);
}

INSTANTIATE_TEST_SUITE_P(Door, HotKeys,
                         ::testing::Values(HotKeyCase{"CtrlC", 3},
                                           HotKeyCase{"CtrlX", 24},
                                           HotKeyCase{"CtrlF", 6},
                                           HotKeyCase{"F10", 324}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Keys, CallersControlBytesAreOrdinaryKeys) {
  Fixture f = remote_board();
  f["MAIN.MNU"] = std::string("Q,QUIT\r\n\x03,HELP\r\n");
  ScenarioResult r = run_scenario(f, [] {
    testhost::caller_at_idle("\x03");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(count(r.caller[0], "Enter Selection"), 2u)
      << "a caller's Ctrl-C is the key 3, chosen by its line";
}

TEST(Keys, EscWithoutAChatIsAnOrdinaryKey) {
  Fixture f = local_board();
  f["MAIN.MNU"] = std::string("Q,QUIT\r\n\x1b,HELP\r\n");
  ScenarioResult r = run_scenario(f, [] {
    testhost::key_at_idle(27);
    testhost::key_at_idle('Q');
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(count(r.text(), "Enter Selection"), 2u);
}

TEST(HitEnter, OffHangsUpAtTheNextMenuKey) {
  ScenarioResult r = run_scenario(remote_board(true), [] {
    testhost::caller_at_idle("off\r");
    testhost::caller_at_idle("H");
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_NE(r.caller[0].find("Hit ENTER: off\r\n\r\n"), std::string::npos);
  EXPECT_EQ(count(r.caller[0], "Enter Selection"), 1u)
      << "the key after OFF must end the call, not choose HELP";
}

TEST(HitEnter, TwentyCharactersEndThePause) {
  ScenarioResult r = run_scenario(remote_board(true), [] {
    testhost::caller_at_idle("abcdefghijklmnopqrst");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("Hit ENTER: abcdefghijklmnopqrst\r\n\r\n"),
            std::string::npos)
      << "the editor echoes no CR LF; the prompt's own newline follows";
}

TEST(HitEnter, CtrlCAfterThreeCharactersSendsThreeBackspaces) {
  ScenarioResult r = run_scenario(remote_board(true), [] {
    testhost::caller_at_idle("abc");
    testhost::key_at_idle(3);
    testhost::caller_at_idle("z\r");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("Hit ENTER: abc\b\b\bz\r\n"), std::string::npos);
}

TEST(HitEnter, EditingKeysFromTheCaller) {
  // NUL, LF and Ctrl-F are ignored; DEL erases; backspace on nothing sends
  // nothing.
  ScenarioResult r = run_scenario(remote_board(true), [] {
    testhost::caller_at_idle(std::string("\b", 1));
    testhost::caller_at_idle(std::string("a\0\n\x06" "b\x7f" "c\r", 8));
    testhost::caller_at_idle("Q");
  });
  EXPECT_NE(r.caller[0].find("Hit ENTER: ab\bc\r\n\r\n"), std::string::npos);
}

// What the caller erases is gone from the line too, not only from the
// screen: "OFX", an erase and "F" is OFF, which hangs up at the next key.
struct EraseCase {
  const char *name;
  char erase;
};

class HitEnterErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(HitEnterErase, ErasedCharacterIsGoneFromTheLine) {
  const char erase = GetParam().erase;
  ScenarioResult r = run_scenario(remote_board(true), [erase] {
    testhost::caller_at_idle(std::string("OFX") + erase + "F\r");
    testhost::caller_at_idle("H");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_NE(r.caller[0].find("Hit ENTER: OFX\bF\r\n"), std::string::npos);
  EXPECT_EQ(count(r.caller[0], "Enter Selection"), 1u)
      << "the key after OFF must end the call, not choose HELP";
}

INSTANTIATE_TEST_SUITE_P(Keys, HitEnterErase,
                         ::testing::Values(EraseCase{"Del", '\x7f'},
                                           EraseCase{"Backspace", '\b'}),
                         [](const auto &info) { return std::string(info.param.name); });

// The sysop's Ctrl-F throws away what the caller typed ahead before the
// next line begins: the line typed ahead behind the menu key never reaches
// the pause after the screen.
TEST(HitEnter, SysopCtrlFDiscardsTheCallersTypeAhead) {
  Fixture f = remote_board();
  f["MAIN.MNU"] = "T,TYPE,NEWS\r\nQ,QUIT\r\n";
  f["NEWS.BBS"] = "News of the day\r\nand of the night\r\n";
  ScenarioResult r = run_scenario(f, [] {
    testhost::key_at_idle(6);
    testhost::caller_at_idle("Tjunk\r");
    testhost::caller_at_idle("\r");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("and of the night\r\nHit ENTER: \r\n"), std::string::npos)
      << r.caller[0];
  EXPECT_EQ(r.caller[0].find("junk"), std::string::npos);
}

TEST(Carrier, LostAtAPromptEndsTheCallAtTheMenu) {
  ScenarioResult r = run_scenario(remote_board(true), [] {
    testhost::caller_at_idle("ab");
    testhost::carrier_at_idle(false);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.dtrDrops[0], 0u) << "a lost carrier leaves DTR alone";
  EXPECT_NE(r.text().find("Enter Selection"), std::string::npos)
      << "the menu is still shown locally before the wait notices";
}

TEST(Chat, SysopBreaksInAndTheLineComesBack) {
  ScenarioResult r = run_scenario(remote_board(), [] {
    testhost::key_at_time(START_CLOCK + 10, (0x100 | 68));
    testhost::caller_at_idle("hi\r");
    testhost::keys_at_idle("yo\r");
    testhost::key_at_time(START_CLOCK + 105, 27);
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  const std::string &out = r.caller[0];
  std::string expected = PROMPT + "\r\n\aSysop is now online\r\nhi\ryo\r\n\r\n" +
                         "\aSysop is now offline\r\n\r\n" + PROMPT;
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(Chat, GivesItsLengthBackOnTheClock) {
  Fixture f = remote_board();
  f["MAIN.MNU"] = "Q,QUIT\r\nH,HELP\r\n";
  ScenarioResult r = run_scenario(f, [] {
    testhost::key_at_time(START_CLOCK + 30, (0x100 | 68));
    testhost::key_at_time(START_CLOCK + 30 + 95, 27);
    testhost::caller_at_time(START_CLOCK + 200, "H");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  // 200 seconds on the clock, 95 of them in the chat: 3495 seconds are
  // left, 58 whole minutes, where 3400 (56) would be left without the chat.
  EXPECT_NE(r.caller[0].find("You have been on 2 minutes with 58 remaining."),
            std::string::npos);
}

TEST(Chat, CarrierLostDuringTheChatEndsTheCallAfterIt) {
  ScenarioResult r = run_scenario(remote_board(), [] {
    testhost::key_at_time(START_CLOCK + 10, (0x100 | 68));
    testhost::carrier_at_idle(false);
    testhost::key_at_idle('x');
    testhost::key_at_time(START_CLOCK + 50, 27);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_NE(r.text().find("Sysop is now offline"), std::string::npos);
}

// prompt_yes_no in-process on a remote call: Enter takes the default, and
// without a default the question is asked again until Y or N.
struct YesNoCase {
  const char *name;
  int defaultAnswer;
  std::vector<std::string> lines;  // the caller's replies, one per question
  int answer;
  size_t asked;  // how often the question was shown
};

class PromptYesNo : public ::testing::TestWithParam<YesNoCase> {};

TEST_P(PromptYesNo, Answers) {
  const YesNoCase &c = GetParam();
  door_power_on();
  ASSERT_TRUE(door_remote_call(false));
  for (const std::string &line : c.lines) testhost::caller_at_idle(line);
  EXPECT_EQ(prompt_yes_no("Play again", c.defaultAnswer), c.answer);
  EXPECT_EQ(hangUp, 0);
  while (com_view().txCount != 0) cpu_idle();
  EXPECT_EQ(count(testhost::caller_output(0), "Play again ("), c.asked);
  com_remove();
}

INSTANTIATE_TEST_SUITE_P(
    Io, PromptYesNo,
    ::testing::Values(YesNoCase{"EnterTakesDefaultYes", 'Y', {"\r"}, 1, 1},
                      YesNoCase{"EnterTakesDefaultNo", 'n', {"\r"}, 0, 1},
                      YesNoCase{"NoDefaultEnterAsksAgain", 0, {"\r", "y\r"}, 1, 2},
                      YesNoCase{"NoDefaultOnlyYOrNEnds", 0, {"\r", "yes\r", "n\r"}, 0, 3}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
