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

// A wait whose next tick comes first takes it without stepping the event
// queue; every rule of the general path must hold there too.
namespace {

std::vector<std::string> seen;
std::string at(const char* what) { return what + std::string("@") + std::to_string(sim::mcu().now() / sim::kUs); }
void tick_here() { seen.push_back(at(sim::mcu().active_irq() == -1 && sim::mcu().in_handler() ? "tick" : "tick?")); }
void irq11() { seen.push_back(at("11")); }
void tick_pends_11() {
  tick_here();
  if (sim::mcu().handled_count(-1) == 2) sim::mcu().set_pending(11);
}
void tick_schedules() {
  tick_here();
  if (sim::mcu().handled_count(-1) == 1) sim::mcu().schedule_in(300 * sim::kUs, [] { seen.push_back(at("ev")); });
}
// A handler of its own priority that waits: the tick nests only when it may
// pre-empt.
void waits_in_handler() {
  seen.push_back(at("11<"));
  sim::mcu().wait_for_interrupt();
  seen.push_back(at("11>"));
}

struct TickCase {
  const char* name;
  void (*setup)();
  int waits;
  std::vector<std::string> expect;
};

void plain(sim::Mcu::Handler tick) {
  auto& m = sim::mcu();
  m.set_vector(-1, tick);
  m.set_vector(11, irq11);
  m.enable_irq(11);
  m.systick_start(sim::kMs);
}

const TickCase kTickCases[] = {
    {"an event at a tick's own time runs first, the tick after it",
     [] {
       plain(tick_here);
       sim::mcu().schedule_at(2 * sim::kMs, [] { seen.push_back(at("ev")); });
     },
     3, {"tick@1000", "ev@2000", "tick@2000", "tick@3000"}},
    {"an event the tick schedules before the next tick runs at its time",
     [] { plain(tick_schedules); }, 2, {"tick@1000", "ev@1300", "tick@2000"}},
    {"what the tick handler pends is taken before the wait returns",
     [] { plain(tick_pends_11); }, 3, {"tick@1000", "tick@2000", "11@2000", "tick@3000"}},
    {"an interrupt pending but disabled does not stop the ticks",
     [] {
       plain(tick_here);
       sim::mcu().disable_irq(11);
       sim::mcu().set_pending(11);
     },
     2, {"tick@1000", "tick@2000"}},
    // The unmasking takes the tick at once, inside the event: the wait goes
    // on to the next one.
    {"masked, the tick waits for the mask to go",
     [] {
       plain(tick_here);
       sim::mcu().set_primask(true);
       sim::mcu().schedule_at(2500 * sim::kUs, [] {
         seen.push_back(at("unmask"));
         sim::mcu().set_primask(false);
       });
     },
     1, {"unmask@2500", "tick@2500", "tick@3000"}},
    {"a wait in a handler below the tick's priority takes the tick nested",
     [] {
       plain(tick_here);
       sim::mcu().set_priority_grouping(3);
       sim::mcu().set_priority(-1, 15, 0);
       sim::mcu().set_priority(11, 15, 0);
       sim::mcu().set_vector(11, waits_in_handler);
       sim::mcu().schedule_at(1500 * sim::kUs, [] { sim::mcu().set_pending(11); });
       sim::mcu().set_priority(-1, 3, 0);
     },
     2, {"tick@1000", "11<@1500", "tick@2000", "11>@2000"}},
    {"a wait in a handler above the tick's priority lets no tick in",
     [] {
       plain(tick_here);
       sim::mcu().set_priority_grouping(3);
       sim::mcu().set_priority(-1, 15, 0);
       sim::mcu().set_priority(11, 2, 0);
       sim::mcu().set_vector(11, waits_in_handler);
       sim::mcu().set_vector(12, irq11);
       sim::mcu().set_priority(12, 0, 0);
       sim::mcu().enable_irq(12);
       sim::mcu().schedule_at(1500 * sim::kUs, [] { sim::mcu().set_pending(11); });
       sim::mcu().schedule_at(3200 * sim::kUs, [] { sim::mcu().set_pending(12); });
     },
     2, {"tick@1000", "11<@1500", "11@3200", "11>@3200", "tick@3200"}},
};

TEST(Mcu, TicksTakenDirectlyKeepTheOrderAndTimesOfTheGeneralPath) {
  for (const TickCase& c : kTickCases) {
    SCOPED_TRACE(c.name);
    sim::mcu().power_on_reset();
    seen.clear();
    c.setup();
    for (int i = 0; i < c.waits; ++i) sim::mcu().wait_for_interrupt();
    EXPECT_EQ(seen, c.expect);
  }
}

TEST(Mcu, TicksStopAtTheDeadlineAndAVectorLeftEmptyHalts) {
  auto& m = sim::mcu();
  plain(tick_here);
  m.set_deadline(2 * sim::kMs);
  EXPECT_THROW(
      for (;;) m.wait_for_interrupt(), sim::RunEnded);
  EXPECT_EQ(seen, (std::vector<std::string>{"tick@1000", "tick@2000"}));
  EXPECT_EQ(m.handled_count(-1), 2u);
  m.set_deadline(sim::kNever);
  m.set_vector(-1, nullptr);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(m.wait_for_interrupt(), ::testing::ExitedWithCode(70), "interrupt -1 taken with no vector");
}

}  // namespace
