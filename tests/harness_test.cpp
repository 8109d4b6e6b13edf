// The scenario harness itself: a door with no configuration ends at once.
#include <gtest/gtest.h>

#include "scenario.h"

TEST(Harness, ReportsExitCodeAndStandardOutput) {
  ScenarioResult r = run_scenario({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.printed, "Can't open config file PELLORA.CFG\n");
}
