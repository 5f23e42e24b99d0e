// The clock port of the simulated board: oscillators, PLL1, the system
// clock's switch and the bus dividers are the simulator's clock tree model
// (sim/periph/clock_tree.h), which checks them as the silicon does.
#include "hal_port.h"
#include "sim/periph/clock_tree.h"

namespace {

constexpr uint64_t kMaxCoreHz = 280'000'000;
constexpr uint64_t kMaxApbHz = 140'000'000;

halport::BusDividers fromModel(const sim::BusDividers& m) {
  return halport::BusDividers{m.sys, m.ahb, m.apb1, m.apb2, m.apb3, m.apb4};
}

}  // namespace

namespace halport {

HAL_StatusTypeDef rccOscillator(Osc osc, uint32_t state) {
  auto& c = sim::clocks();
  const bool on = state != 0;
  switch (osc) {
    case Osc::hsi:
      // The silicon refuses to stop the oscillator that drives the system clock.
      if (!on && (c.sysclk_source == 0 || (c.sysclk_source == 3 && c.pll.source == 0))) return HAL_ERROR;
      c.hsi_on = on;
      if (on) c.hsi_div = 1U << ((state >> 3) & 3);  // DIV1, DIV2, DIV4, DIV8
      break;
    case Osc::hse:
      if (!on && c.sysclk_source == 2) return HAL_ERROR;
      c.hse_on = on;
      break;
    case Osc::csi: c.csi_on = on; break;
    case Osc::hsi48: c.hsi48_on = on; break;
    case Osc::lsi: c.lsi_on = on; break;
    case Osc::lse: c.lse_on = on; break;
  }
  return HAL_OK;
}

HAL_StatusTypeDef rccPll(const RCC_PLLInitTypeDef& pll) {
  auto& c = sim::clocks();
  if (c.sysclk_source == 3) return HAL_ERROR;  // cannot touch the PLL that runs the core
  if (pll.PLLState != RCC_PLL_ON) {
    c.pll.on = false;
    return HAL_OK;
  }
  sim::PllConfig p;
  p.on = true;
  p.source = pll.PLLSource;
  p.m = pll.PLLM;
  p.n = pll.PLLN;
  p.p = pll.PLLP;
  p.q = pll.PLLQ;
  p.r = pll.PLLR;
  p.range = pll.PLLRGE >> 2;
  p.medium_vco = pll.PLLVCOSEL != RCC_PLL1VCOWIDE;
  p.fracn = pll.PLLFRACN;
  if (!sim::ClockTree::check_pll(p, c.pll_input_hz(p)).empty()) {
    c.pll.on = false;  // the HAL turned it off before trying; it never locks
    return HAL_ERROR;
  }
  if (c.pll_lock_fails) {
    c.pll.on = false;
    return HAL_TIMEOUT;  // the HAL gives up waiting for PLLRDY
  }
  c.pll = p;
  return HAL_OK;
}

uint32_t rccSysclkSource() { return sim::clocks().sysclk_source; }
BusDividers rccDividers() { return fromModel(sim::clocks().div); }

HAL_StatusTypeDef rccSwitch(uint32_t source, const BusDividers& d, uint32_t flashLatency) {
  auto& c = sim::clocks();
  if (!c.source_ready(source)) return HAL_ERROR;
  sim::ClockTree probe = c;
  probe.sysclk_source = source;
  probe.div = sim::BusDividers{d.sys, d.ahb, d.apb1, d.apb2, d.apb3, d.apb4};
  if (probe.core_hz() > kMaxCoreHz || probe.ahb_hz() > kMaxCoreHz || probe.apb1_hz() > kMaxApbHz ||
      probe.apb2_hz() > kMaxApbHz || probe.apb3_hz() > kMaxApbHz || probe.apb4_hz() > kMaxApbHz)
    return HAL_ERROR;
  c.sysclk_source = source;
  c.div = probe.div;
  c.flash_latency = flashLatency;
  return HAL_OK;
}

uint32_t rccCoreHz() { return static_cast<uint32_t>(sim::clocks().core_hz()); }

bool pwrSupplyTaken(uint32_t* source) {
  *source = sim::clocks().supply;
  return sim::clocks().supply_locked;
}

void pwrTakeSupply(uint32_t source) {
  sim::clocks().supply = source;
  sim::clocks().supply_locked = true;
}

}  // namespace halport
