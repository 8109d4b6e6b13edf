// The test binary's entry: either the test runner, or a fresh process that
// runs one scenario's door for the harness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenario.h"

int main(int argc, char **argv) {
  if (scenario_child_requested()) scenario_child_main();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
