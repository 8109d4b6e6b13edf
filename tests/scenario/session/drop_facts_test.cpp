// What the door tells the host as a program starts, for the drop files the
// program gets: the caller, ANSI, the speed, and the time left as of that
// moment, the board's time less what the call has used so far.
#include <gtest/gtest.h>

#include <string>

#include "host/test/test_host.h"
#include "scenario.h"

namespace {

struct FactsCase {
  const char *label;
  int32_t runAt;       // seconds into the call when the caller picks the program
  std::string dropFile;
  bool ansi;
  uint16_t speed;
  int32_t secondsLeft;
};

class ProgramFacts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(ProgramFacts, TheTimeLeftIsAsOfTheProgramsStart) {
  const FactsCase &c = GetParam();
  Fixture f{{"PELLORA.CFG", config_for("DOOR.SYS")},
            {"DOOR.SYS", c.dropFile},
            {"MAIN.MNU", "W,RUN,true\r\nQ,QUIT\r\n"}};
  ScenarioResult r = run_scenario(f, [&] {
    // A key every 100 s keeps the idle time-out away while the menu waits;
    // the sysop's keys, so a local session takes them too.
    for (int32_t t = 100; t < c.runAt; t += 100) testhost::key_at_time(testhost::START_CLOCK + t, ' ');
    testhost::key_at_time(testhost::START_CLOCK + c.runAt, 'W');
    testhost::key_at_idle('Q');
  });
  EXPECT_EQ(r.exitCode, 0);
  const HostCallFacts *facts = testhost::call_facts();
  ASSERT_NE(facts, nullptr) << "nothing told before the program";
  EXPECT_STREQ(facts->callerName, "ANN CALLER");
  EXPECT_EQ(facts->ansi, c.ansi);
  EXPECT_EQ(facts->speed, c.speed);
  EXPECT_EQ(facts->secondsLeft, c.secondsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ProgramFacts,
    ::testing::Values(
        FactsCase{"AtOnce", 0, door_sys("COM1:", 60, true, "ANN CALLER"), true, 19200, 3600},
        FactsCase{"TwentyMinutesIn", 1200, door_sys("COM1:", 60, true, "ANN CALLER"), true,
                  19200, 2400},
        FactsCase{"LocalNoAnsi", 2000, door_sys("COM0:", 60, false, "ANN CALLER"), false, 0,
                  1600},
        // The board's time is capped at a day, and the cap is what is left.
        FactsCase{"CappedAtADay", 600, door_sys("COM1:", 5000, true, "ANN CALLER"), true,
                  19200, 86400 - 600}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
