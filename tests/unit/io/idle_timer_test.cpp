// The idle timer of a key wait: the bell after more than 120 seconds, the
// hang-up after more than 180, wherever the clock stands, including a wait
// that spans the wrap of the 32-bit seconds clock (2038-01-19 03:14:07 UTC).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "door/door.h"
#include "door_state.h"
#include "host/test/test_host.h"
#include "io/waiting.h"

namespace {

struct IdleCase {
  const char *name;
  int32_t start;
};

class IdleTimerAt : public ::testing::TestWithParam<IdleCase> {};

int32_t at(int32_t start, int32_t seconds) { return s32_add(start, seconds); }

TEST_P(IdleTimerAt, BellsAfter120AndHangsUpAfter180Seconds) {
  door_power_on();
  const int32_t start = GetParam().start;
  testhost::set_clock(start);
  IdleTimer timer = idle_timer_start();
  struct Moment {
    int32_t seconds;
    int ended;
    unsigned bells;
  };
  for (Moment m : {Moment{0, 0, 0}, Moment{100, 0, 0}, Moment{120, 0, 0},
                   Moment{121, 0, 1}, Moment{180, 0, 1}}) {
    testhost::set_clock(at(start, m.seconds));
    EXPECT_EQ(idle_timer_check(&timer), m.ended) << m.seconds << " s";
    EXPECT_EQ(testhost::bell_count(), m.bells) << m.seconds << " s";
    EXPECT_EQ(hangUp, 0) << m.seconds << " s";
  }
  testhost::set_clock(at(start, 181));
  EXPECT_EQ(idle_timer_check(&timer), 1);
  EXPECT_EQ(hangUp, 1);
  EXPECT_EQ(testhost::call_end(), "idle time-out");
}

INSTANTIATE_TEST_SUITE_P(
    Clock, IdleTimerAt,
    ::testing::Values(IdleCase{"Ordinary", testhost::START_CLOCK},
                      IdleCase{"HundredSecondsBeforeTheWrap",
                               std::numeric_limits<int32_t>::max() - 100},
                      IdleCase{"BellAcrossTheWrap", std::numeric_limits<int32_t>::max() - 150},
                      IdleCase{"JustAfterTheWrap", std::numeric_limits<int32_t>::min() + 5}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
