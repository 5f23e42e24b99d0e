// The reset and clock controller and the power controller of the simulated
// chip: which oscillators run, PLL1 and the bus dividers, and what the
// silicon would refuse. The host HAL feeds it the firmware's set-up records.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/device.h"

namespace sim {

struct PllConfig {
  bool on = false;
  std::uint32_t source = 0;  // 0 HSI, 1 CSI, 2 HSE
  std::uint32_t m = 32, n = 129, p = 2, q = 2, r = 2;
  std::uint32_t range = 0;   // input-frequency range code 0..3
  bool medium_vco = false;
  std::uint32_t fracn = 0;
  void describe(FieldList& f) {
    f("on", on);
    f("source", source);
    f("m", m);
    f("n", n);
    f("p", p);
    f("q", q);
    f("r", r);
    f("range", range);
    f("medium_vco", medium_vco);
    f("fracn", fracn);
  }
};

struct BusDividers {
  std::uint32_t sys = 1, ahb = 1, apb1 = 1, apb2 = 1, apb3 = 1, apb4 = 1;
  void describe(FieldList& f) {
    f("sys", sys);
    f("ahb", ahb);
    f("apb1", apb1);
    f("apb2", apb2);
    f("apb3", apb3);
    f("apb4", apb4);
  }
};

class ClockTree {
 public:
  static constexpr std::uint64_t kHsiHz = 64'000'000;
  static constexpr std::uint64_t kCsiHz = 4'000'000;
  static constexpr std::uint64_t kHseHz = 24'000'000;  // the kit's oscillator
  static constexpr std::uint64_t kLsiHz = 32'000;      // nominal
  static constexpr std::uint64_t kLseHz = 32'768;

  // Oscillator switches.
  bool hsi_on = true;
  std::uint32_t hsi_div = 1;
  bool csi_on = false;
  bool hse_on = false;
  bool hsi48_on = false;
  bool lsi_on = false;
  bool lse_on = false;
  PllConfig pll;
  std::uint32_t sysclk_source = 0;  // 0 HSI, 1 CSI, 2 HSE, 3 PLL1
  BusDividers div;
  std::uint32_t flash_latency = 0;

  // Back door: PLL1 never reports lock (a failing oscillator or PLL).
  bool pll_lock_fails = false;

  // Power controller.
  std::uint32_t supply = 0;        // 0 until configured after power-on
  bool supply_locked = false;

  void describe(FieldList& f);
  void reset(const Reset& r) {
    if (r.phase == ResetPhase::reset) *this = ClockTree{};
  }

  // Checks a PLL1 set-up against the device's limits; empty when the silicon
  // accepts it, otherwise the reason.
  static std::string check_pll(const PllConfig& p, std::uint64_t input_hz);
  std::uint64_t pll_input_hz(const PllConfig& p) const;
  std::uint64_t vco_hz() const;
  std::uint64_t pll_p_hz() const;
  std::uint64_t pll_q_hz() const;
  std::uint64_t pll_r_hz() const;
  bool source_ready(std::uint32_t sysclk_src) const;
  std::uint64_t sysclk_hz() const;  // after the system clock divider: core
  std::uint64_t core_hz() const { return sysclk_hz(); }
  std::uint64_t ahb_hz() const { return sysclk_hz() / div.ahb; }
  std::uint64_t apb1_hz() const { return ahb_hz() / div.apb1; }
  std::uint64_t apb2_hz() const { return ahb_hz() / div.apb2; }
  std::uint64_t apb3_hz() const { return ahb_hz() / div.apb3; }
  std::uint64_t apb4_hz() const { return ahb_hz() / div.apb4; }
};

ClockTree& clocks();

}  // namespace sim
