// The main cycle over scripted states: hook order, transitions, the stop flag.
#include <gtest/gtest.h>

#include <sstream>

#include "fake_states/fake_state.h"
#include "main.h"
#include "run_firmware.h"
#include "sim/core/mcu.h"

std::function<StateNames(const std::string&, int, StateNames)> FakeScript::events;
std::function<void(const std::string&, int)> FakeScript::actions;

namespace {

// The console from the first cycle line on, the cycle lines shortened.
std::string cycles(const std::string& console) {
  std::istringstream in(console.substr(console.find("Start state machine cycle")));
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("Start state machine cycle: ", 0) == 0) line = "cycle";
    out += line + "\n";
  }
  return out;
}

TEST(MainCycle, TransitionVariablesStartAsNotRunning) {
  EXPECT_EQ(currentState, SMNotRunning);
  EXPECT_EQ(nextState, SMNotRunning);
  EXPECT_EQ(lastState, SMNotRunning);
  for (auto* s : stateArray) EXPECT_EQ(s, nullptr);
}

TEST(MainCycle, StayingCallsNoExitAndNoSecondEntry) {
  const std::string out = runFor(35 * sim::kMs);
  EXPECT_EQ(cycles(out),
            "cycle\n"
            "InitPlatform.entry\nInitPlatform.actions\nInitPlatform.checkEvents\n"
            "cycle\nInitPlatform.actions\nInitPlatform.checkEvents\n"
            "cycle\nInitPlatform.actions\nInitPlatform.checkEvents\n"
            "cycle\nInitPlatform.actions\nInitPlatform.checkEvents\n");
  EXPECT_EQ(currentState, initPlatform);
  EXPECT_EQ(lastState, SMNotRunning);
}

TEST(MainCycle, TransitionRunsExitThenEntryOnTheNextCycle) {
  FakeScript::events = [](const std::string& id, int n, StateNames self) {
    return (id == "InitPlatform" && n == 2) ? recovery : self;
  };
  const std::string out = runFor(35 * sim::kMs);
  EXPECT_EQ(cycles(out),
            "cycle\n"
            "InitPlatform.entry\nInitPlatform.actions\nInitPlatform.checkEvents\n"
            "cycle\nInitPlatform.actions\nInitPlatform.checkEvents\nInitPlatform.exit(false)\n"
            "cycle\nRecovery.entry\nRecovery.actions\nRecovery.checkEvents\n"
            "cycle\nRecovery.actions\nRecovery.checkEvents\n");
  EXPECT_EQ(lastState, initPlatform);
  EXPECT_EQ(currentState, recovery);
  EXPECT_EQ(nextState, recovery);
}

TEST(MainCycle, StateTableHoldsExactlyTheTwoStates) {
  runFor(5 * sim::kMs);
  for (int i = 0; i < numStates; ++i) {
    if (i == initPlatform || i == recovery) {
      ASSERT_NE(stateArray[i], nullptr);
      EXPECT_EQ(static_cast<FakeState*>(stateArray[i])->timeoutValue(), 4294967295u);
    } else {
      EXPECT_EQ(stateArray[i], nullptr) << i;
    }
  }
  EXPECT_EQ(stateArray[initPlatform]->stateID, "InitPlatform");
  EXPECT_EQ(stateArray[recovery]->stateID, "Recovery");
}

TEST(MainCycle, CyclesAreTenMillisecondsApartWhenHooksTakeNoTime) {
  // HAL_Delay(10) waits 10 whole ticks, so 11 ms from a point between ticks.
  const std::string out = runFor(100 * sim::kMs);
  size_t count = 0;
  for (size_t p = out.find("Start state machine"); p != std::string::npos; p = out.find("Start state machine", p + 1))
    ++count;
  EXPECT_GE(count, 8u);
  EXPECT_LE(count, 10u);
}

class MainCycleStop : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MainCycleStop, StopFlagInAStayingCycleEndsRightAfterTheHooksWithStatus1) {
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        FakeScript::actions = [](const std::string&, int n) {
          if (n == 2) {
            StateVariables sv;
            sv.setForceExit();
            sv.setForceExit();  // a second raise changes nothing
          }
        };
        sim::mcu().set_deadline(sim::kSec);
        firmware_main();
      },
      ::testing::ExitedWithCode(1),
      "cycle: Time Is Not Set\nInitPlatform.actions\nInitPlatform.checkEvents\nProgram exiting\n$");
}

TEST_F(MainCycleStop, StopFlagInATransitionCycleRunsTheExitHookFirst) {
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        FakeScript::events = [](const std::string&, int n, StateNames self) { return n == 1 ? recovery : self; };
        FakeScript::actions = [](const std::string&, int) { StateVariables().setForceExit(); };
        sim::mcu().set_deadline(sim::kSec);
        firmware_main();
      },
      ::testing::ExitedWithCode(1),
      "InitPlatform.entry\nInitPlatform.actions\nInitPlatform.checkEvents\nInitPlatform.exit\\(false\\)\nProgram exiting\n$");
}

}  // namespace
