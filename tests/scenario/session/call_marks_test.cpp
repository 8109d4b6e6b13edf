// The moments a call's recording marks, as the door notes them: each menu
// entered (a redraw of the same menu is no new moment), each screen shown
// by TYPE and the welcome screen, each file paged by MORE, and the sysop's
// chat from its start to its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace {

TEST(CallMarks, EveryMomentOfTheCallInOrder) {
  Fixture f{{"PELLORA.CFG", config_for("DOOR.SYS")},
            {"DOOR.SYS", door_sys("COM1:", 60, false, "ANN CALLER")},
            {"WELCOME.BBS", "Welcome\r\n"},
            {"MAIN.MNU", "Q,QUIT\r\nT,TYPE,NOTE\r\nM,MORE,TEXT.TXT\r\nG,MENU,GAMES\r\nH,HELP\r\n"},
            {"GAMES.MNU", "P,PREV\r\n"},
            {"NOTE.BBS", "A note\r\n"},
            {"TEXT.TXT", "Some text\r\n"}};
  ScenarioResult r = run_scenario(f, [] {
    testhost::caller_at_idle("\r");
    for (const char *k : {"H", "H", "T", "\r", "M", "\r", "G", "P"}) testhost::caller_at_idle(k);
    testhost::key_at_idle(0x100 | 68);  // F10
    testhost::key_at_idle(27);
    testhost::caller_at_idle("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> expected{"display WELCOME", "menu MAIN",   "display NOTE",
                                    "menu MAIN",       "page TEXT.TXT", "menu MAIN",
                                    "menu GAMES",      "menu MAIN",   "chat",
                                    "chat ends"};
  EXPECT_EQ(r.callMarks, expected);
}

}  // namespace
