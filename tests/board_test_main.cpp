// main() of the test programs that test the simulated board's models and
// the host HAL: their tests share the process, and the whole board is
// power-cycled before each (the board's `before` hook), so every test starts
// on a freshly powered board whatever the test before it left. Programs that
// link the firmware, built by static construction, load it afresh per test
// instead (module_loader.cpp).
#include <gtest/gtest.h>

#include "sim/periph/power.h"

namespace {

class PowerCycleBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { sim::power_cycle(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new PowerCycleBeforeEachTest);
  return RUN_ALL_TESTS();
}
