// The menu engine: entries, the seven commands, nesting, the prompt's key
// list and the status row, run as whole calls on the test machine.
#include <gtest/gtest.h>

#include <string>

#include "count.h"
#include "scenario.h"

namespace {

using testhost::START_CLOCK;

// MAIN.MNU is always written, even for an empty mainMenu, so a test that needs the file to be
// absent must erase it from the result. DOOR.SYS describes a remote caller on COM1 with 60
// minutes, which is why the tests read caller[0].
Fixture board(const std::string &mainMenu, bool ansi = false) {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 60, ansi)},
                 {"MAIN.MNU", mainMenu}};
}

// The caller sends each key when the door next waits.
ScenarioResult press(const Fixture &f, const std::string &keys) {
  // Each character is a step of its own, so a '\r' in keys answers a "Hit ENTER" pause. In "T\rQ",
  // T shows the screen, '\r' ends the pause and Q reaches the menu.
  return run_scenario(f, [keys] {
    for (char k : keys) testhost::caller_at_idle(std::string(1, k));
  });
}

struct EndCase {
  const char *name;
  const char *menu;
  const char *keys;
  int exitCode;
};

class MenuEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(MenuEnds, ExitCode) {
  const EndCase &c = GetParam();
  ScenarioResult r = press(board(c.menu), c.keys);
  EXPECT_EQ(r.exitCode, c.exitCode);
  // The exit code alone can't tell which key ended the call. In TabIsNoDelimiter both X and Q
  // could give 0; had the tab split the line, X would quit and leave Q as an unused step.
  EXPECT_EQ(r.stepsLeft, 0u) << "the door ended before the last key";
}

// MENU,NOSUCH serves as a marker, since choosing it leads to 99 where QUIT gives 0. In
// MisspeltFirstHidesSecond, A must stop at the QUTI line and do nothing, so that Q then yields 99;
// if A went on to the second line, the call would end with 0.
INSTANTIATE_TEST_SUITE_P(
    Door, MenuEnds,
    ::testing::Values(
        EndCase{"UpperQ", "Q,QUIT\r\n", "Q", 0},
        EndCase{"LowerQ", "Q,QUIT\r\n", "q", 0},
        EndCase{"QuitWordAsKey", "Quit QUIT leave\r\n", "q", 0},
        EndCase{"PrevInMain", "P,PREV\r\n", "P", 0},
        EndCase{"MissingMenuTarget", "G,MENU,NOSUCH\r\nQ,QUIT\r\n", "G", 99},
        EndCase{"FirstOfTwoEqualKeysWins", "A,QUIT\r\nA,MENU,NOSUCH\r\n", "A", 0},
        EndCase{"MisspeltFirstHidesSecond", "A,QUTI\r\nA,QUIT\r\nQ,MENU,NOSUCH\r\n",
                "AQ", 99},
        EndCase{"CommandWordsCaseBlind", "x,quit\r\n", "X", 0},
        EndCase{"SemicolonIsADelimiter", ";X,QUIT\r\n", "X", 0},
        EndCase{"TabIsNoDelimiter", "X\tQUIT\r\nQ,QUIT\r\n", "XQ", 0},
        EndCase{"HighByteLineNeverChosen", "\xc1,QUIT\r\nQ,MENU,NOSUCH\r\n",
                "\xc1Q", 99}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Menu, MissingMainEndsWith99AfterTheStatusRowShowsNone) {
  Fixture f = board("");
  // An empty MAIN.MNU is still a menu that waits for keys, so the file itself has to go.
  f.erase("MAIN.MNU");
  ScenarioResult r = run_scenario(f);
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.row(0).substr(30, 4), "NONE");
  EXPECT_EQ(r.caller[0], "") << "nothing of the missing menu is shown";
}

TEST(Menu, PromptListsKeysUpToTheFirstBlankLine) {
  ScenarioResult r = press(board("A,HELP\r\nB,HELP\r\nC,HELP\r\n\r\nD,QUIT\r\n"), "D");
  EXPECT_EQ(r.exitCode, 0) << "keys after the blank line still work";
  EXPECT_NE(r.caller[0].find("Enter Selection - [ A B C ]?"), std::string::npos);
}

TEST(Menu, PromptShowsTheLinesFirstCharacter) {
  // A line that starts with a blank shows a blank in the prompt but is
  // chosen by its first word's key; a ";X" line shows the semicolon.
  ScenarioResult r = press(board(" B,HELP\r\n;X,HELP\r\nQ,QUIT\r\n"), "BXQ");
  EXPECT_EQ(r.exitCode, 0);
  // The prompt puts a space after each key, so the blank key adds two spaces to the one behind the
  // bracket, three in all.
  EXPECT_NE(r.caller[0].find("Enter Selection - [   ; Q ]?"), std::string::npos);
  // One prompt at the start and one after each HELP. B and X must both have found their lines,
  // although the prompt shows neither letter.
  EXPECT_EQ(count(r.caller[0], "Enter Selection"), 3u);
}

TEST(Menu, FiftyLineMenuShowsFortyFiveKeysAndLine50Works) {
  std::string menu;
  std::string keys45;
  for (int i = 0; i < 49; i++) {
    char key = char('!' + i);
    if (key == 'Z') key = '~';
    menu += std::string(1, key) + ",HELP\r\n";
    if (i < 45) keys45 += std::string(1, key >= 'a' && key <= 'z' ? key - 32 : key) + " ";
  }
  menu += "Z,QUIT\r\n";
  ScenarioResult r = press(board(menu), "Z");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("Enter Selection - [ " + keys45 + "]?"), std::string::npos);
}

TEST(Menu, LongLineRestIsALineOfItsOwn) {
  // 249 characters make one piece; the last 51 of a 300-character line come
  // back as a line whose key is their first character.
  std::string line = "A,HELP" + std::string(243, ' ') + "Q,QUIT " + std::string(44, '.');
  // 6 + 243 characters fill the first piece to 249, so the second piece begins exactly at the Q.
  // Changing either padding would move another character into the key position.
  ASSERT_EQ(line.size(), 300u);
  ScenarioResult r = press(board(line + "\r\n"), "Q");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("Enter Selection - [ A Q ]?"), std::string::npos);
}

TEST(Menu, UnknownKeysWriteNothing) {
  ScenarioResult r = press(board("Q,QUIT\r\n"), "zx?Q");
  std::string out = r.caller[0];
  EXPECT_EQ(r.exitCode, 0);
  // The output has to end with the prompt itself, so QUIT may not send anything after it either.
  EXPECT_EQ(out.substr(out.size() - 2), "]?") << "no echo, no message";
}

TEST(Menu, TypeShowsADisplayFileThenPausesAndRedraws) {
  Fixture f = board("T,TYPE,MORE\r\nQ,QUIT\r\n");
  f["MORE.BBS"] = "Display file\r\n";
  ScenarioResult r = press(f, "T\rQ");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("]?\r\nDisplay file\r\nHit ENTER: \r\n\r\n\r\n"),
            std::string::npos)
      << "TYPE,MORE names a display file; the pager is not started";
  EXPECT_EQ(count(r.caller[0], "Enter Selection"), 2u);
}

TEST(Menu, TypeOfAMissingScreenHasNoPause) {
  // There is no '\r' between T and Q: a pause would swallow the Q as line input, and the call
  // would time out with 99 instead of ending with 0.
  ScenarioResult r = press(board("T,TYPE,NOSUCH\r\nQ,QUIT\r\n"), "TQ");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.caller[0].find("Hit ENTER"), std::string::npos);
}

TEST(Menu, NestedMenusPrevAndTheStatusRow) {
  Fixture f = board("G,MENU,GAMES\r\nM,MENU,PREV\r\nQ,QUIT\r\n");
  f["GAMES.MNU"] = "P,PREV\r\nX,QUIT\r\n";
  f["PREV.MNU"] = "B,PREV\r\n";
  f["DOOR.SYS"] = door_sys("COM1:", 60, false, "A CALLER WITH A VERY LONG NAME");
  ScenarioResult status = press(f, "G");  // ends at the idle time-out in GAMES
  // The menu name starts at column 30 and the caller's name at column 55, which leaves 25 columns.
  // "A CALLER WITH A VERY LONG" fills them, and " NAME" is cut off.
  EXPECT_EQ(status.row(0), " PELLORA v2.00                GAMES                    A CALLER WITH A VERY LONG");
  EXPECT_EQ(status.attr(0, 0), 0x30);
  EXPECT_EQ(status.attr(0, 79), 0x30);

  // A second run is needed because the first one ended inside GAMES. After MENU, PREV is a file
  // name and not the command, so M opens PREV.MNU and B returns from it.
  ScenarioResult r = press(f, "GPMBQ");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("[ P X ]?\r\n"), std::string::npos) << "PREV writes a newline";
  EXPECT_EQ(count(r.caller[0], "[ G M Q ]?"), 3u) << "MAIN after GAMES and after PREV.MNU";
}

TEST(Menu, LongMenuNameLeavesNoRemainsOfIt) {
  Fixture f = board("L,MENU,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r\nQ,QUIT\r\n");
  f["ABCDEFGHIJKLMNOPQRSTUVWXYZ0123.MNU"] = "P,PREV\r\n";
  ScenarioResult r = press(f, "LP");
  // The nested menu's name has 30 characters and, written in full, would reach column 59, over the
  // caller's name at 55. Comparing the whole rest of the row shows that both fields are restored
  // after P.
  EXPECT_EQ(r.row(0).substr(30), "MAIN                     JOHN SMITH");
}

// A menu name of up to 45 characters is entered; a longer one is passed
// over and the menu shows again. Both menu files exist, so only the bound
// tells them apart.
TEST(Menu, MenuNamesUpTo45CharactersAreEntered) {
  const std::string name45(45, 'F'), name46(46, 'S');
  Fixture f = board("F,MENU," + name45 + "\r\nS,MENU," + name46 + "\r\nQ,QUIT\r\n");
  f[name45 + ".MNU"] = "X,PREV\r\n";
  f[name46 + ".MNU"] = "Y,PREV\r\n";
  ScenarioResult r = press(f, "FXSQ");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stepsLeft, 0u);
  EXPECT_EQ(count(r.caller[0], "Enter Selection - [ X ]?"), 1u) << "45 characters: entered";
  EXPECT_EQ(count(r.caller[0], "Enter Selection - [ Y ]?"), 0u) << "46 characters: not";
  // MAIN is shown at the start, after X leaves the 45-character menu, and after S is passed over.
  EXPECT_EQ(count(r.caller[0], "Enter Selection - [ F S Q ]?"), 3u);
}

TEST(Menu, SelfNestingStopsAtTheDepthBound) {
  // Each choice enters MAIN one level deeper; past the bound the entry
  // only shows the menu again, and the call goes on.
  std::string keys(205, 'M');
  ScenarioResult r = press(board("M,MENU,MAIN\r\nQ,QUIT\r\n"), keys + "Q");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stepsLeft, 0u);
  // One prompt at the start plus one for each of the 205 M keys. The single Q then ends the whole
  // call from the deepest level; if it went up just one level, the call would time out with 99.
  EXPECT_EQ(count(r.caller[0], "Enter Selection"), 206u);
}

TEST(Menu, EntriesWithoutArgumentOnlyRedraw) {
  ScenarioResult r = press(board("R,RUN\r\nM,MENU\r\nT,TYPE\r\nO,MORE\r\nQ,QUIT\r\n"), "RMTOQ");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(count(r.caller[0], "Enter Selection"), 5u);
  EXPECT_EQ(r.commands, "");
}

TEST(Menu, RunRunsTheProgramInTheDoorsDirectory) {
  // The program writes to the current directory, which the harness has set to the scenario's own.
  // TYPE,MADE finds MADE.BBS there only if the program has finished before the door takes the T.
  Fixture f = board("R,RUN,./prog.sh\r\nT,TYPE,MADE\r\nQ,QUIT\r\n");
  f["prog.sh"] = "#!/bin/sh\nprintf 'made by the program' > MADE.BBS\n";
  ScenarioResult r = press(f, "RT\rQ");
  EXPECT_EQ(r.commands, "./prog.sh\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.caller[0].find("]?\r\n"), std::string::npos) << "RUN starts a new line";
  EXPECT_NE(r.caller[0].find("made by the program"), std::string::npos);
}

TEST(Menu, MenuFileRemovedByAProgramEndsMainWithZero) {
  Fixture f = board("R,RUN,./remove.sh\r\nQ,QUIT\r\n");
  f["remove.sh"] = "#!/bin/sh\nrm MAIN.MNU\n";
  ScenarioResult r = run_scenario(f, [] {
    testhost::caller_at_idle("R");
  });
  // No QUIT was chosen. A main menu that vanishes after it has been shown ends the call with 0,
  // whereas one missing from the start gives 99.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stepsLeft, 0u);
}

TEST(Menu, NestedMenuRemovedByAProgramReturnsToTheMenuAbove) {
  Fixture f = board("G,MENU,SUB\r\nQ,QUIT\r\n");
  f["SUB.MNU"] = "R,RUN,./remove.sh\r\n";
  f["remove.sh"] = "#!/bin/sh\nrm SUB.MNU\n";
  ScenarioResult r = run_scenario(f, [] {
    testhost::caller_at_idle("G");
    testhost::caller_at_idle("R");
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(count(r.caller[0], "[ G Q ]?"), 2u);
}

TEST(Menu, EmptyMenuEndsOnlyByTheIdleTimeOut) {
  ScenarioResult r = press(board(""), "QXH");
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_NE(r.caller[0].find("Enter Selection - [ ]?"), std::string::npos);
  // The three keys arrive while the door is idle and use no clock time, so the time-out comes at
  // the same second as with no keys at all.
  EXPECT_EQ(r.elapsed, 181);
}

TEST(Menu, LostCarrierDuringTypeShowsTheRestLocallyThenEnds99) {
  Fixture f = board("T,TYPE,LONG\r\nQ,QUIT\r\n");
  std::string screen;
  for (int i = 0; i < 10; i++) screen += "line " + std::to_string(i) + "\r\n";
  f["LONG.BBS"] = screen;
  ScenarioResult r = run_scenario(f, [] {
    testhost::caller_at_idle("T");
    testhost::carrier_after_output(150, false);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.caller[0].find("line 9"), std::string::npos);
  EXPECT_NE(r.text().find("line 9"), std::string::npos);
  EXPECT_NE(r.text().find("Enter Selection"), std::string::npos);
}

TEST(Menu, TimeLineAndAnsiColours) {
  ScenarioResult r = run_scenario(board("A,HELP\r\nB,HELP\r\nQ,QUIT\r\n", true), [] {
    // At 170 seconds, 3430 of the 3600 are left, which is 57 whole minutes, and the time on reads
    // 3. The key must come before the hang-up at 181. The idle bell has already sounded by then,
    // so the expected text starts at the redraw that follows A.
    testhost::caller_at_time(START_CLOCK + 170, "A");
    testhost::caller_at_idle("Q");
  });
  std::string expected = std::string("\x1b[2J\r\n\x1b[1;36mYou have been on 3 minutes with ") +
                         "57 remaining.\r\n\x1b[1;37mEnter Selection - [ A B Q ]?";
  EXPECT_NE(r.caller[0].find(expected), std::string::npos) << r.caller[0];
}

}  // namespace
