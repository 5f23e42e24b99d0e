// Clock controller and power controller operations on the simulated chip.
#include "sim/core/mcu.h"
#include "sim/periph/clock_tree.h"
#include "sim/periph/rtc_model.h"
#include "stm32h7xx_hal.h"

namespace {

std::uint32_t apb_div(std::uint32_t field) {  // 3-bit field: 0xx = 1, 100 = 2 ...
  return field < 4 ? 1u : 1u << (field - 3);
}

std::uint32_t ahb_div(std::uint32_t field) {  // 4-bit field: 0xxx = 1, 1000 = 2 ... 1111 = 512
  static const std::uint32_t d[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return field < 8 ? 1u : d[field - 8];
}

}  // namespace

namespace sim {
// The RTC runs from the clock that the backup-domain control register selects,
// while that oscillator runs and the RTC is enabled.
void update_rtc_clock() {
  auto& c = clocks();
  const std::uint32_t bdcr = hw_RCC.BDCR;
  std::uint64_t hz = 0;
  if (bdcr & RCC_BDCR_RTCEN) {
    switch ((bdcr & RCC_BDCR_RTCSEL) >> RCC_BDCR_RTCSEL_Pos) {
      case 1: hz = c.lse_on ? ClockTree::kLseHz : 0; break;
      case 2: hz = c.lsi_on ? ClockTree::kLsiHz : 0; break;
      case 3: hz = c.hse_on ? ClockTree::kHseHz / 32 : 0; break;
      default: break;
    }
  }
  if (hz != rtc().clock_hz()) rtc().set_clock_hz(hz);
}
}  // namespace sim

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* o) {
  auto& c = sim::clocks();
  sim::update_rtc_clock();
  const uint32_t t = o->OscillatorType;
  // The silicon refuses to stop the oscillator that drives the system clock.
  if (t & RCC_OSCILLATORTYPE_HSI) {
    if (o->HSIState == RCC_HSI_OFF && (c.sysclk_source == 0 || (c.sysclk_source == 3 && c.pll.source == 0)))
      return HAL_ERROR;
    c.hsi_on = o->HSIState != RCC_HSI_OFF;
    if (c.hsi_on) {
      const uint32_t div_code = (o->HSIState >> 3) & 3;  // DIV1, DIV2, DIV4, DIV8
      c.hsi_div = 1u << div_code;
    }
  }
  if (t & RCC_OSCILLATORTYPE_HSE) {
    if (o->HSEState == RCC_HSE_OFF && c.sysclk_source == 2) return HAL_ERROR;
    c.hse_on = o->HSEState != RCC_HSE_OFF;
  }
  if (t & RCC_OSCILLATORTYPE_CSI) c.csi_on = o->CSIState != RCC_CSI_OFF;
  if (t & RCC_OSCILLATORTYPE_HSI48) c.hsi48_on = o->HSI48State != RCC_HSI48_OFF;
  if (t & RCC_OSCILLATORTYPE_LSI) {
    c.lsi_on = o->LSIState != RCC_LSI_OFF;
    if (c.lsi_on) hw_RCC.CSR |= RCC_CSR_LSION | RCC_CSR_LSIRDY;
    else hw_RCC.CSR &= ~(RCC_CSR_LSION | RCC_CSR_LSIRDY);
  }
  if (t & RCC_OSCILLATORTYPE_LSE) {
    // LSE lives in the backup domain: it needs write access there.
    if (!(hw_PWR.CR1 & PWR_CR1_DBP)) return HAL_TIMEOUT;
    c.lse_on = o->LSEState != RCC_LSE_OFF;
    if (c.lse_on) hw_RCC.BDCR |= RCC_BDCR_LSEON;
    else hw_RCC.BDCR &= ~RCC_BDCR_LSEON;
  }
  if (o->PLL.PLLState != RCC_PLL_NONE) {
    if (c.sysclk_source == 3) return HAL_ERROR;  // cannot touch the PLL that runs the core
    if (o->PLL.PLLState == RCC_PLL_ON) {
      sim::PllConfig p;
      p.on = true;
      p.source = o->PLL.PLLSource;
      p.m = o->PLL.PLLM;
      p.n = o->PLL.PLLN;
      p.p = o->PLL.PLLP;
      p.q = o->PLL.PLLQ;
      p.r = o->PLL.PLLR;
      p.range = o->PLL.PLLRGE >> 2;
      p.medium_vco = o->PLL.PLLVCOSEL != RCC_PLL1VCOWIDE;
      p.fracn = o->PLL.PLLFRACN;
      if (!sim::ClockTree::check_pll(p, c.pll_input_hz(p)).empty()) {
        c.pll.on = false;  // the HAL turned it off before trying; it never locks
        return HAL_ERROR;
      }
      if (c.pll_lock_fails) {
        c.pll.on = false;
        return HAL_TIMEOUT;  // the HAL gives up waiting for PLLRDY
      }
      c.pll = p;
    } else {
      c.pll.on = false;
    }
  }
  sim::update_rtc_clock();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* k, uint32_t FLatency) {
  auto& c = sim::clocks();
  if (FLatency > 15) return HAL_ERROR;
  sim::BusDividers d = c.div;
  uint32_t src = c.sysclk_source;
  if (k->ClockType & RCC_CLOCKTYPE_SYSCLK) {
    if (k->SYSCLKSource > 3 || !c.source_ready(k->SYSCLKSource)) return HAL_ERROR;
    src = k->SYSCLKSource;
    d.sys = ahb_div((k->SYSCLKDivider >> 8) & 0xF);
  }
  if (k->ClockType & RCC_CLOCKTYPE_HCLK) d.ahb = ahb_div(k->AHBCLKDivider & 0xF);
  if (k->ClockType & RCC_CLOCKTYPE_D1PCLK1) d.apb3 = apb_div((k->APB3CLKDivider >> 4) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_PCLK1) d.apb1 = apb_div((k->APB1CLKDivider >> 4) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_PCLK2) d.apb2 = apb_div((k->APB2CLKDivider >> 8) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_D3PCLK1) d.apb4 = apb_div((k->APB4CLKDivider >> 4) & 7);
  sim::ClockTree probe = c;
  probe.sysclk_source = src;
  probe.div = d;
  if (probe.core_hz() > 280'000'000 || probe.ahb_hz() > 280'000'000 || probe.apb1_hz() > 140'000'000 ||
      probe.apb2_hz() > 140'000'000 || probe.apb3_hz() > 140'000'000 || probe.apb4_hz() > 140'000'000)
    return HAL_ERROR;
  c.sysclk_source = src;
  c.div = d;
  c.flash_latency = FLatency;
  SystemCoreClock = static_cast<uint32_t>(c.core_hz());
  // The tick follows the new core clock.
  return HAL_InitTick(TICK_INT_PRIORITY);
}

uint32_t HAL_RCC_GetSysClockFreq(void) { return static_cast<uint32_t>(sim::clocks().core_hz() * sim::clocks().div.sys); }
uint32_t HAL_RCC_GetHCLKFreq(void) { return static_cast<uint32_t>(sim::clocks().ahb_hz()); }
uint32_t HAL_RCC_GetPCLK1Freq(void) { return static_cast<uint32_t>(sim::clocks().apb1_hz()); }
uint32_t HAL_RCC_GetPCLK2Freq(void) { return static_cast<uint32_t>(sim::clocks().apb2_hz()); }

void HAL_RCCEx_GetPeriphCLKConfig(RCC_PeriphCLKInitTypeDef* p) {
  p->PeriphClockSelection |= RCC_PERIPHCLK_RTC;
  p->RTCClockSelection = hw_RCC.BDCR & RCC_BDCR_RTCSEL;
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* p) {
  if (p->PeriphClockSelection & RCC_PERIPHCLK_RTC) {
    if (!(hw_PWR.CR1 & PWR_CR1_DBP)) return HAL_TIMEOUT;
    const uint32_t want = p->RTCClockSelection & RCC_BDCR_RTCSEL;
    if ((hw_RCC.BDCR & RCC_BDCR_RTCSEL) != want) {
      // Changing the RTC source needs a backup-domain reset, which clears the
      // calendar and every backup-domain setting but the LSE switch.
      const uint32_t keep_lse = hw_RCC.BDCR & RCC_BDCR_LSEON;
      hw_RCC.BDCR = 0;
      sim::rtc().backup_reset();
      hw_RCC.BDCR = keep_lse | want;
    }
    sim::update_rtc_clock();
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_PWREx_ConfigSupply(uint32_t SupplySource) {
  auto& c = sim::clocks();
  // The supply configuration can be written once after power-on.
  if (c.supply_locked) return c.supply == SupplySource ? HAL_OK : HAL_ERROR;
  c.supply = SupplySource;
  c.supply_locked = true;
  return HAL_OK;
}

void HAL_PWR_EnableBkUpAccess(void) { hw_PWR.CR1 |= PWR_CR1_DBP; }
void HAL_PWR_DisableBkUpAccess(void) { hw_PWR.CR1 &= ~PWR_CR1_DBP; }

}  // extern "C"
