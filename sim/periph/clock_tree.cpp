/*
 * Holds the state of the simulated reset-and-clock and power controllers and derives every clock
 * frequency from it. The oscillator constants feed PLL1 through M, N and FRACN, then the P, Q and
 * R dividers; the system clock and the bus dividers follow from that. check_pll applies the
 * silicon's limits to a proposed set-up, while the frequency getters recompute from the stored
 * state on each call and check nothing.
 */
#include "clock_tree.h"

#include "sim/core/start_order.h"

namespace sim {

ClockTree& clocks() {
  static ClockTree tree;
  return tree;
}

namespace {
__attribute__((init_priority(kStartDevices))) const Device clock_tree_device("clock tree", clocks());
}

void ClockTree::describe(FieldList& f) {
  f("hsi_on", hsi_on);
  f("hsi_div", hsi_div);
  f("csi_on", csi_on);
  f("hse_on", hse_on);
  f("hsi48_on", hsi48_on);
  f("lsi_on", lsi_on);
  f("lse_on", lse_on);
  f("pll", pll);
  f("sysclk_source", sysclk_source);
  f("div", div);
  f("flash_latency", flash_latency);
  f("pll_lock_fails", pll_lock_fails);
  f("supply", supply);
  f("supply_locked", supply_locked);
}

std::uint64_t ClockTree::pll_input_hz(const PllConfig& p) const {
  switch (p.source) {
    // With hsi_div 4, HSI gives 16 MHz. A stopped oscillator or an unknown source gives 0, which
    // check_pll rejects first.
    case 0: return hsi_on ? kHsiHz / hsi_div : 0;
    case 1: return csi_on ? kCsiHz : 0;
    case 2: return hse_on ? kHseHz : 0;
    default: return 0;
  }
}

std::string ClockTree::check_pll(const PllConfig& p, std::uint64_t input_hz) {
  if (input_hz == 0) return "PLL1 source oscillator is not running";
  if (p.m < 1 || p.m > 63) return "PLL1 M divider outside 1..63";
  if (p.n < 4 || p.n > 512) return "PLL1 N multiplier outside 4..512";
  // The low bit rejects odd P values.
  if (p.p < 2 || p.p > 128 || (p.p & 1u)) return "PLL1 P divider must be even, 2..128";
  if (p.q < 1 || p.q > 128) return "PLL1 Q divider outside 1..128";
  if (p.r < 1 || p.r > 128) return "PLL1 R divider outside 1..128";
  if (p.fracn > 8191) return "PLL1 fractional part outside 0..8191";
  // Example: HSE at 24 MHz with m 12 gives ref 2 MHz, which lies inside range codes 0 and 1
  // because both bounds are inclusive.
  const std::uint64_t ref = input_hz / p.m;
  static const std::uint64_t lo[4] = {1'000'000, 2'000'000, 4'000'000, 8'000'000};
  static const std::uint64_t hi[4] = {2'000'000, 4'000'000, 8'000'000, 16'000'000};
  // Checked before lo and hi are indexed with it.
  if (p.range > 3) return "PLL1 input range code invalid";
  if (ref < lo[p.range] || ref > hi[p.range])
    return "PLL1 input frequency " + std::to_string(ref) + " Hz outside the declared range";
  // The wide VCO needs at least 2 MHz in; the medium one works from 1 to 2 MHz.
  if (!p.medium_vco && ref < 2'000'000) return "PLL1 wide VCO needs an input of 2 MHz or more";
  if (p.medium_vco && ref > 2'000'000) return "PLL1 medium VCO needs an input of 2 MHz or less";
  // FRACN adds ref*fracn/8192 to the frequency. Example: ref 2 MHz, n 200, fracn 4096 gives 401
  // MHz, inside the wide VCO's 128 to 560 MHz.
  const std::uint64_t vco = ref * p.n + (ref * p.fracn) / 8192;
  const std::uint64_t vmin = p.medium_vco ? 150'000'000 : 128'000'000;
  const std::uint64_t vmax = p.medium_vco ? 420'000'000 : 560'000'000;
  if (vco < vmin || vco > vmax) return "PLL1 VCO frequency " + std::to_string(vco) + " Hz out of range";
  if (vco / p.p > 280'000'000) return "PLL1 P output above 280 MHz";
  return {};
}

// Uses the same formula as check_pll, so an accepted set-up yields the frequency that was checked.
std::uint64_t ClockTree::vco_hz() const {
  if (!pll.on) return 0;
  const std::uint64_t ref = pll_input_hz(pll) / pll.m;
  return ref * pll.n + (ref * pll.fracn) / 8192;
}
std::uint64_t ClockTree::pll_p_hz() const { return pll.on ? vco_hz() / pll.p : 0; }
std::uint64_t ClockTree::pll_q_hz() const { return pll.on ? vco_hz() / pll.q : 0; }
std::uint64_t ClockTree::pll_r_hz() const { return pll.on ? vco_hz() / pll.r : 0; }

// The codes match sysclk_source. This reads pll.on only, not pll_lock_fails.
bool ClockTree::source_ready(std::uint32_t src) const {
  switch (src) {
    case 0: return hsi_on;
    case 1: return csi_on;
    case 2: return hse_on;
    case 3: return pll.on;
    default: return false;
  }
}

// An unknown source leaves f at 0. Example: a PLL P output of 400 MHz with div.sys 2 gives 200
// MHz, which the bus getters divide further.
std::uint64_t ClockTree::sysclk_hz() const {
  std::uint64_t f = 0;
  switch (sysclk_source) {
    case 0: f = kHsiHz / hsi_div; break;
    case 1: f = kCsiHz; break;
    case 2: f = kHseHz; break;
    case 3: f = pll_p_hz(); break;
  }
  return f / div.sys;
}

}  // namespace sim
