// What the door tells the board's side about its call, for the call log:
// the caller, the menu, and how the call ended, for every way a call ends.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "scenario.h"
#include "session/options.h"

namespace {

Fixture board() {
  std::string text;
  for (int i = 1; i <= 60; i++) text += "Line " + std::to_string(i) + "\r\n";
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", 60, false, "ANN CALLER")},
                 {"MAIN.MNU", "Q,QUIT\r\nP,PREV\r\nG,MENU,GAMES\r\nT,TYPE,NOTE\r\nM,MORE,TEXT.TXT\r\n"},
                 {"GAMES.MNU", "P,PREV\r\nX,MENU,NOSUCH\r\n"},
                 {"NOTE.BBS", "A note\r\n"},
                 {"TEXT.TXT", text}};
}

void keys(const std::string &k) {
  for (char c : k) testhost::caller_at_idle(std::string(1, c));
}

struct EndCase {
  const char *name;
  std::function<void(Fixture &)> change;  // the board as this case needs it
  std::function<void()> script;
  const char *end;
  int exitCode;
  const char *menu;
};

const EndCase END_CASES[] = {
    {"Quit", nullptr, [] { keys("Q"); }, "quit", 0, "MAIN"},
    {"PrevInMain", nullptr, [] { keys("GPP"); }, "quit", 0, "MAIN"},
    {"CarrierLostAtAMenu", nullptr, [] { keys("G"); testhost::carrier_at_idle(false); },
     "lost carrier", 99, "GAMES"},
    {"CarrierLostAtThePager", nullptr, [] { keys("M"); testhost::carrier_at_idle(false); },
     "lost carrier", 0, "MAIN"},
    {"IdleTimeOut", nullptr, nullptr, "idle time-out", 99, "MAIN"},
    {"OffAtAPrompt", nullptr, [] { keys("T"); testhost::caller_at_idle("OFF\r"); keys("Q"); },
     "OFF", 99, "MAIN"},
    // The idle time-out hangs up; the menu then ends the call for the lost
    // carrier, yet the first reason stands.
    {"IdleTimeOutAtAPrompt", nullptr, [] { keys("T"); }, "idle time-out", 99, "MAIN"},
    {"MissingMenu", nullptr, [] { keys("GX"); }, "menu file missing: NOSUCH.MNU", 99, "GAMES"},
    {"NoConfigFile", [](Fixture &f) { f.erase("PELLORA.CFG"); }, nullptr,
     "start-up failure: Can't open config file PELLORA.CFG: No such file or directory "
     "({dir}/PELLORA.CFG)", 0, ""},
    {"NoDropFile", [](Fixture &f) { f.erase("DOOR.SYS"); }, nullptr,
     "start-up failure: Trouble reading file .\\DOOR.SYS: No such file or directory", 1, ""},
};

class CallEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(CallEnds, TheDoorSaysHowTheCallEnded) {
  const EndCase &c = GetParam();
  Fixture f = board();
  if (c.change) c.change(f);
  ScenarioResult r = run_scenario(f, c.script ? c.script : std::function<void()>{});
  EXPECT_EQ(r.exitCode, c.exitCode);
  // {dir}: the scenario's scratch directory, the board's.
  EXPECT_EQ(std::regex_replace(r.callEnd, std::regex("/tmp/pellora-scenario-[A-Za-z0-9]+"), "{dir}"),
            c.end);
  EXPECT_EQ(r.callMenu, c.menu);
  EXPECT_EQ(r.callCaller, c.exitCode == 1 || *c.menu == 0 ? "" : "ANN CALLER");
  EXPECT_EQ(r.stepsLeft, 0u);
}

INSTANTIATE_TEST_SUITE_P(Door, CallEnds, ::testing::ValuesIn(END_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The node the call log and the attach socket name: the command line's,
// else the board's environment (none here), else DOOR32.SYS line 11, else 1.
struct NodeCase {
  const char *name;
  std::vector<const char *> args;
  int node;
};

const NodeCase NODE_CASES[] = {
    {"Door32LineEleven", {"pellora", "-D", "node3"}, 3},
    {"CommandLineWins", {"pellora", "-D", "node3", "-N", "5"}, 5},
    {"ConfigAndDoorSys", {"pellora"}, 1},
};

class CallNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(CallNode, TheDoorNamesItsNodeOnceTheDropFileIsRead) {
  const NodeCase &c = GetParam();
  Fixture f = board();
  f["node3/door32.sys"] = "0\r\n0\r\n0\r\nBBS\r\n1\r\nANN CALLER\r\nann\r\n10\r\n60\r\n1\r\n3\r\n";
  ScenarioResult r = run_scenario(f, [&] {
    char error[160];
    ASSERT_TRUE(options_parse(int(c.args.size()), c.args.data(), error, sizeof error)) << error;
    // DOOR32.SYS says a local call, DOOR.SYS a caller on COM1.
    if (c.args.size() > 1) testhost::keys_at_idle("Q");
    else keys("Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.callCaller, "ANN CALLER");
  EXPECT_EQ(r.callNode, c.node);
}

INSTANTIATE_TEST_SUITE_P(Door, CallNode, ::testing::ValuesIn(NODE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
