// The simulated core: events in time order, interrupts by priority, sleep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/mcu.h"

namespace {

std::vector<std::string> trace;
void h11() { trace.push_back("11"); }
void h12() { trace.push_back("12"); }
void h37() {
  trace.push_back("37<");
  // Pended from a handler: taken as the handler returns, by priority. (The
  // simulation takes interrupts at waits and returns; handlers never wait.)
  sim::mcu().set_pending(11);
  sim::mcu().set_pending(12);
  trace.push_back("37>");
}

TEST(Mcu, EventsRunInTimeThenSchedulingOrder) {
  auto& m = sim::mcu();
  std::vector<int> order;
  m.schedule_at(2 * sim::kMs, [&] { order.push_back(3); });
  m.schedule_at(1 * sim::kMs, [&] { order.push_back(1); });
  m.schedule_at(1 * sim::kMs, [&] { order.push_back(2); });
  const auto id = m.schedule_at(1 * sim::kMs, [&] { order.push_back(99); });
  m.cancel(id);
  m.advance_to(5 * sim::kMs);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(m.now(), 5 * sim::kMs);
}

TEST(Mcu, PendingInterruptsRunByPriorityAndWaitWhileDisabled) {
  auto& m = sim::mcu();
  m.set_priority_grouping(3);
  m.set_vector(11, h11);
  m.set_vector(12, h12);
  m.set_vector(37, h37);
  m.set_priority(11, 0, 0);
  m.set_priority(12, 14, 0);
  m.set_priority(37, 5, 0);
  m.enable_irq(37);
  m.enable_irq(11);
  m.set_pending(12);  // not enabled yet: stays pending
  m.set_pending(37);
  m.advance_by(sim::kUs);
  EXPECT_EQ(trace, (std::vector<std::string>{"37<", "37>", "11"}));
  EXPECT_TRUE(m.is_pending(12));
  m.enable_irq(12);  // taken as soon as it is enabled
  EXPECT_EQ(trace.back(), "12");
  EXPECT_FALSE(m.is_pending(12));
}

TEST(Mcu, WaitForInterruptSleepsUntilTheNextInterrupt) {
  auto& m = sim::mcu();
  m.set_vector(11, h11);
  m.enable_irq(11);
  m.schedule_at(7 * sim::kMs, [] { sim::mcu().set_pending(11); });
  m.wait_for_interrupt();
  EXPECT_EQ(m.now(), 7 * sim::kMs);
  EXPECT_EQ(trace, (std::vector<std::string>{"11"}));
}

TEST(Mcu, DeadlineEndsTheRun) {
  auto& m = sim::mcu();
  m.systick_start(sim::kMs);
  m.set_vector(-1, h12);
  m.set_deadline(10 * sim::kMs);
  EXPECT_THROW(
      for (;;) m.wait_for_interrupt(), sim::RunEnded);
  EXPECT_EQ(m.now(), 10 * sim::kMs);
  EXPECT_EQ(trace.size(), 10u);
}

TEST(Mcu, SleepingWithNothingToWakeTheCoreHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sim::mcu().wait_for_interrupt(), ::testing::ExitedWithCode(70), "no interrupt that could ever wake it");
}

}  // namespace

namespace {

std::vector<std::string> order;
void low() { order.push_back("low"); }
void high() { order.push_back("high"); }
void tick() { order.push_back("tick"); }

TEST(Mcu, SimultaneousInterruptsRunHighestPriorityFirstAndTicksPreemptNothing) {
  auto& m = sim::mcu();
  m.set_priority_grouping(3);
  m.set_vector(49, low);   // like the SD interface, priority 14
  m.set_vector(37, high);  // like the GNSS link, priority 0
  m.set_vector(-1, tick);  // SysTick, priority 15
  m.set_priority(49, 14, 0);
  m.set_priority(37, 0, 0);
  m.set_priority(-1, 15, 0);
  m.enable_irq(49);
  m.enable_irq(37);
  m.systick_start(sim::kMs);
  m.schedule_at(sim::kMs, [] {
    sim::mcu().set_pending(49);
    sim::mcu().set_pending(37);
  });
  m.wait_for_interrupt();
  EXPECT_EQ(order, (std::vector<std::string>{"high", "low", "tick"}));
}

}  // namespace
