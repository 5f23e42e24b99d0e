// Reset to the first cycle on the simulated board: what the bring-up leaves
// configured, and the fatal stop when the clocks cannot be set up.
#include <gtest/gtest.h>

#include <sstream>

#include "main.h"
#include "run_firmware.h"
#include "sim/core/mcu.h"
#include "sim/periph/board.h"
#include "sim/periph/clock_tree.h"
#include "stm32h7b3i_discovery.h"
#include "stm32h7xx_hal.h"

namespace {

TEST(BringUp, WithoutCardCompletesWithBothLedsOff) {
  const std::string out = runFor(15 * sim::kMs);
  EXPECT_NE(out.find("Start state machine cycle: Time Is Not Set\n"), std::string::npos);
  const auto& b = sim::board();
  EXPECT_TRUE(b.led_initialised[LED2] && b.led_initialised[LED3]);
  EXPECT_FALSE(b.led_on[LED2]);
  EXPECT_FALSE(b.led_on[LED3]);
  EXPECT_TRUE(b.hal_initialised);
  EXPECT_TRUE(b.profiler_started);
}

TEST(BringUp, ClockTreeRunsCoreOnHsiAndPll1ForPeripherals) {
  runFor(5 * sim::kMs);
  const auto& c = sim::clocks();
  EXPECT_EQ(c.core_hz(), 64'000'000u);
  EXPECT_EQ(c.ahb_hz(), 64'000'000u);
  EXPECT_EQ(c.apb1_hz(), 32'000'000u);
  EXPECT_EQ(c.apb2_hz(), 32'000'000u);
  EXPECT_EQ(c.apb3_hz(), 32'000'000u);
  EXPECT_EQ(c.apb4_hz(), 32'000'000u);
  EXPECT_TRUE(c.pll.on);
  EXPECT_EQ(c.pll_p_hz(), 129'000'000u);
  EXPECT_EQ(c.pll_q_hz(), 129'000'000u);
  EXPECT_EQ(c.pll_r_hz(), 129'000'000u);
  EXPECT_TRUE(c.hsi48_on && c.lsi_on);
  EXPECT_EQ(c.flash_latency, 2u);
  EXPECT_EQ(c.supply, static_cast<uint32_t>(PWR_DIRECT_SMPS_SUPPLY));
  EXPECT_EQ(hw_PWR.SRDCR & PWR_SRDCR_VOS, PWR_REGULATOR_VOLTAGE_SCALE3);
  EXPECT_EQ(SystemCoreClock, 64'000'000u);
  EXPECT_EQ(sim::mcu().systick_period(), sim::kMs);  // re-derived from the core clock
}

TEST(BringUp, MpuNvicAndGpioClocksAsConfigured) {
  runFor(5 * sim::kMs);
  const auto& b = sim::board();
  EXPECT_TRUE(b.mpu_enabled);
  EXPECT_EQ(b.mpu_control, 4u);
  const auto& r = b.mpu_region[1];
  ASSERT_TRUE(r.configured);
  EXPECT_EQ(r.enable, 1);
  EXPECT_EQ(r.base, 0x24000000u);
  EXPECT_EQ(r.size, 18);
  EXPECT_EQ(r.subregion_disable, 0);
  EXPECT_EQ(r.tex, 1);
  EXPECT_EQ(r.access, 3);
  EXPECT_EQ(r.disable_exec, 0);
  EXPECT_EQ(r.shareable + r.cacheable + r.bufferable, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b.mpu_region[i].configured, i == 1) << i;

  EXPECT_EQ(sim::mcu().priority_grouping(), NVIC_PRIORITYGROUP_4);
  EXPECT_EQ(sim::mcu().preempt_priority(SysTick_IRQn), 15u);
  EXPECT_EQ(hw_RCC.AHB4ENR & (RCC_AHB4ENR_GPIOCEN | RCC_AHB4ENR_GPIODEN),
            RCC_AHB4ENR_GPIOCEN | RCC_AHB4ENR_GPIODEN);
}

TEST(BringUp, RefusedOscillatorSetUpStopsInErrorHandler) {
  sim::clocks().pll_lock_fails = true;
  const std::string out = runFor(200 * sim::kMs);
  EXPECT_EQ(out.find("Start state machine cycle"), std::string::npos);
  EXPECT_TRUE(sim::board().led_on[LED3]);   // red
  EXPECT_FALSE(sim::board().led_on[LED2]);  // blue
  // Interrupts stay enabled: the tick goes on while the core waits there.
  EXPECT_GE(getSysTickCounter(), 199u);
}

TEST(BringUp, TickCounterStartsAtHalInitAndCounts1000PerSecond) {
  EXPECT_EQ(getSysTickCounter(), 0u);
  runFor(1 * sim::kSec);
  EXPECT_EQ(getSysTickCounter(), 1000u);
  EXPECT_EQ(getSysTickCounter(), HAL_GetTick());
  sim::mcu().set_deadline(sim::kNever);
  sim::mcu().advance_by(3 * sim::kSec);
  EXPECT_EQ(getSysTickCounter(), 4000u);
}

TEST(ClockTree, SiliconLimitsOnPll1) {
  struct Case {
    const char* what;
    uint32_t m, n, p, range;
    bool medium;
    bool ok;
  };
  const Case cases[] = {
      {"the board's set-up", 32, 129, 2, 1, false, true},
      {"odd P divider", 32, 129, 3, 1, false, false},
      {"input outside declared range", 8, 40, 2, 1, false, false},
      {"VCO above 560 MHz", 4, 300, 2, 3, false, false},
      {"VCO below 128 MHz", 32, 60, 2, 1, false, false},
      {"N above 512", 64, 513, 2, 0, true, false},
      {"M of zero", 0, 129, 2, 1, false, false},
      {"medium VCO fed more than 2 MHz", 16, 80, 2, 1, true, false},
  };
  for (const auto& c : cases) {
    sim::PllConfig p;
    p.on = true;
    p.m = c.m;
    p.n = c.n;
    p.p = c.p;
    p.range = c.range;
    p.medium_vco = c.medium;
    EXPECT_EQ(sim::ClockTree::check_pll(p, 64'000'000).empty(), c.ok) << c.what;
  }
}

}  // namespace
