// The caller's time held to where no board does it (a guest, or
// --enforce-time): warnings at 5, 3, 2 and 1 minutes left, then the end;
// a chat's time given back moves both; without the option nothing changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"
#include "session/options.h"

namespace {

using testhost::START_CLOCK;
constexpr int F10 = 256 + 68;
constexpr int ESC = 27;

Fixture board(int minutes) {
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                 {"DOOR.SYS", door_sys("COM1:", minutes, false, "ANN CALLER")},
                 {"MAIN.MNU", "Q,QUIT\r\n"}};
}

void parse(std::vector<const char *> args) {
  char error[160];
  ASSERT_TRUE(options_parse(int(args.size()), args.data(), error, sizeof error)) << error;
}

// A key that chooses nothing every 100 seconds keeps the idle timer off.
void keys_until(int32_t seconds) {
  for (int32_t t = 100; t < seconds; t += 100) testhost::caller_at_time(START_CLOCK + t, "Z");
}

// Where each warning and the end came in what the caller received, in order.
std::vector<size_t> places(const std::string &seen, const std::vector<std::string> &texts) {
  std::vector<size_t> at;
  size_t from = 0;
  for (const std::string &text : texts) {
    size_t found = seen.find(text, from);
    at.push_back(found);
    if (found != std::string::npos) from = found + text.size();
  }
  return at;
}

const std::vector<std::string> WARNINGS = {
    "Your time is almost up: 5 minutes left.", "Your time is almost up: 3 minutes left.",
    "Your time is almost up: 2 minutes left.", "Your time is almost up: 1 minute left.",
    "Your time is up."};

struct LimitCase {
  const char *name;
  std::vector<const char *> args;
  int chatSeconds;  // a chat at 30 s of this long, 0 for none
};

class TimeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TimeLimit, WarnsAtFiveThreeTwoAndOneMinutesThenEndsTheCall) {
  const LimitCase &c = GetParam();
  ScenarioResult r = run_scenario(board(6), [&] {
    parse(c.args);
    // The script's steps are taken in order: every timed one, sorted.
    std::vector<std::pair<int32_t, std::function<void()>>> steps;
    if (c.chatSeconds) {
      steps.push_back({30, [] { testhost::key_at_time(START_CLOCK + 30, F10); }});
      int32_t end = 30 + c.chatSeconds;
      steps.push_back({end, [end] { testhost::key_at_time(START_CLOCK + end, ESC); }});
    }
    for (int32_t t = 100; t < 600; t += 100)
      if (t < 30 || t > 30 + c.chatSeconds)
        steps.push_back({t, [t] { testhost::caller_at_time(START_CLOCK + t, "Z"); }});
    // Marks just before and just after each warning is due, and just before
    // the end.
    for (int32_t t : {55, 65, 175, 185, 235, 245, 295, 305, 355}) {
      int32_t at = t + c.chatSeconds;
      steps.push_back({at, [at] { testhost::mark_at_time(START_CLOCK + at); }});
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &step : steps) step.second();
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.callEnd, "time limit");
  EXPECT_EQ(r.dtrDrops[0], 1u);
  // The time is up 360 seconds after the start, plus the chat's length.
  EXPECT_GE(r.elapsed, 360 + c.chatSeconds);
  EXPECT_LE(r.elapsed, 362 + c.chatSeconds);
  for (size_t at : places(r.caller[0], WARNINGS)) EXPECT_NE(at, std::string::npos) << r.caller[0];
  // Each warning comes between its two marks, not before.
  ASSERT_EQ(r.marks.size(), 9u);
  for (size_t i = 0; i < 5; i++) {
    std::string before = r.caller[0].substr(0, r.marks[2 * i].callerBytes);
    std::string after = i < 4 ? r.caller[0].substr(0, r.marks[2 * i + 1].callerBytes)
                              : r.caller[0];
    EXPECT_EQ(before.find(WARNINGS[i]), std::string::npos) << i;
    EXPECT_NE(after.find(WARNINGS[i]), std::string::npos) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Door, TimeLimit,
    ::testing::Values(LimitCase{"BoardCallerWithTheOption", {"pellora", "--enforce-time"}, 0},
                      LimitCase{"AChatGivesItsTimeBack", {"pellora", "--enforce-time"}, 100}),
    [](const auto &info) { return std::string(info.param.name); });

// A guest has no board to end the call: the door always does.
TEST(TimeLimit, AGuestsCallEndsWhenItsMinutesAreUp) {
  ScenarioResult r = run_scenario(Fixture{{"MAIN.MNU", "Q,QUIT\r\n"}}, [] {
    parse({"pellora", "--guest", "Ann Guest", "--minutes", "2"});
    keys_until(600);
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.callEnd, "time limit");
  EXPECT_GE(r.elapsed, 120);
  EXPECT_LE(r.elapsed, 122);
  std::vector<size_t> at = places(r.caller[0], {WARNINGS[2], WARNINGS[3], WARNINGS[4]});
  for (size_t a : at) EXPECT_NE(a, std::string::npos) << r.caller[0];
  // The earlier warnings were never due.
  EXPECT_EQ(r.caller[0].find(WARNINGS[0]), std::string::npos);
  EXPECT_EQ(r.caller[0].find(WARNINGS[1]), std::string::npos);
}

// Without the option a board's caller goes on past the time, shown
// falling below zero, and nothing of the limit is sent.
TEST(TimeLimit, WithoutTheOptionTheTimeIsOnlyShown) {
  ScenarioResult r = run_scenario(board(1), [] {
    testhost::caller_at_time(START_CLOCK + 100, "Z");
    testhost::caller_at_time(START_CLOCK + 170, "Q");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.callEnd, "quit");
  EXPECT_EQ(r.caller[0].find("Your time"), std::string::npos) << r.caller[0];
  EXPECT_EQ(r.dtrDrops[0], 0u);
  EXPECT_GE(r.elapsed, 170);
}

// A drop file whose time is already gone ends at the first wait.
TEST(TimeLimit, NoTimeLeftEndsAtTheFirstWait) {
  ScenarioResult r = run_scenario(board(0), [] { parse({"pellora", "--enforce-time"}); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.callEnd, "time limit");
  EXPECT_LE(r.elapsed, 1);
  EXPECT_NE(r.caller[0].find("Your time is up."), std::string::npos);
}

}  // namespace
