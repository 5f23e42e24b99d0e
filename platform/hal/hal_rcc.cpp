// Clock controller and power controller operations: what the HAL decodes of
// its records and checks, over the board's clock port. The backup domain's
// registers (the LSE and the RTC's clock) are the HAL's own.
#include "hal_port.h"
#include "stm32h7xx_hal.h"

using halport::Osc;

namespace {

uint32_t apbDiv(uint32_t field) {  // 3-bit field: 0xx = 1, 100 = 2 ...
  return field < 4 ? 1U : 1U << (field - 3);
}

uint32_t ahbDiv(uint32_t field) {  // 4-bit field: 0xxx = 1, 1000 = 2 ... 1111 = 512
  static const uint32_t d[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return field < 8 ? 1U : d[field - 8];
}

bool backupWritable() { return (PWR->CR1 & PWR_CR1_DBP) != 0; }

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* o) {
  halport::rtcClockChanged();
  const uint32_t t = o->OscillatorType;
  struct Request {
    uint32_t type;
    Osc osc;
    uint32_t state;
  };
  const Request requests[] = {{RCC_OSCILLATORTYPE_HSI, Osc::hsi, o->HSIState},
                              {RCC_OSCILLATORTYPE_HSE, Osc::hse, o->HSEState},
                              {RCC_OSCILLATORTYPE_CSI, Osc::csi, o->CSIState},
                              {RCC_OSCILLATORTYPE_HSI48, Osc::hsi48, o->HSI48State},
                              {RCC_OSCILLATORTYPE_LSI, Osc::lsi, o->LSIState}};
  for (const Request& r : requests) {
    if (!(t & r.type)) continue;
    const HAL_StatusTypeDef st = halport::rccOscillator(r.osc, r.state);
    if (st != HAL_OK) return st;
  }
  if (t & RCC_OSCILLATORTYPE_LSI) {
    if (o->LSIState != RCC_LSI_OFF) RCC->CSR |= RCC_CSR_LSION | RCC_CSR_LSIRDY;
    else RCC->CSR &= ~(RCC_CSR_LSION | RCC_CSR_LSIRDY);
  }
  if (t & RCC_OSCILLATORTYPE_LSE) {
    // LSE lives in the backup domain: it needs write access there.
    if (!backupWritable()) return HAL_TIMEOUT;
    (void)halport::rccOscillator(Osc::lse, o->LSEState);
    if (o->LSEState != RCC_LSE_OFF) RCC->BDCR |= RCC_BDCR_LSEON;
    else RCC->BDCR &= ~RCC_BDCR_LSEON;
  }
  if (o->PLL.PLLState != RCC_PLL_NONE) {
    const HAL_StatusTypeDef st = halport::rccPll(o->PLL);
    if (st != HAL_OK) return st;
  }
  halport::rtcClockChanged();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* k, uint32_t FLatency) {
  if (FLatency > 15) return HAL_ERROR;
  halport::BusDividers d = halport::rccDividers();
  uint32_t src = halport::rccSysclkSource();
  if (k->ClockType & RCC_CLOCKTYPE_SYSCLK) {
    if (k->SYSCLKSource > 3) return HAL_ERROR;
    src = k->SYSCLKSource;
    d.sys = ahbDiv((k->SYSCLKDivider >> 8) & 0xF);
  }
  if (k->ClockType & RCC_CLOCKTYPE_HCLK) d.ahb = ahbDiv(k->AHBCLKDivider & 0xF);
  if (k->ClockType & RCC_CLOCKTYPE_D1PCLK1) d.apb3 = apbDiv((k->APB3CLKDivider >> 4) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_PCLK1) d.apb1 = apbDiv((k->APB1CLKDivider >> 4) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_PCLK2) d.apb2 = apbDiv((k->APB2CLKDivider >> 8) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_D3PCLK1) d.apb4 = apbDiv((k->APB4CLKDivider >> 4) & 7);
  const HAL_StatusTypeDef st = halport::rccSwitch(src, d, FLatency);
  if (st != HAL_OK) return st;
  SystemCoreClock = halport::rccCoreHz();
  // The tick follows the new core clock.
  return HAL_InitTick(TICK_INT_PRIORITY);
}

uint32_t HAL_RCC_GetSysClockFreq(void) { return halport::rccCoreHz() * halport::rccDividers().sys; }
uint32_t HAL_RCC_GetHCLKFreq(void) { return halport::rccCoreHz() / halport::rccDividers().ahb; }
uint32_t HAL_RCC_GetPCLK1Freq(void) { return HAL_RCC_GetHCLKFreq() / halport::rccDividers().apb1; }
uint32_t HAL_RCC_GetPCLK2Freq(void) { return HAL_RCC_GetHCLKFreq() / halport::rccDividers().apb2; }

void HAL_RCCEx_GetPeriphCLKConfig(RCC_PeriphCLKInitTypeDef* p) {
  p->PeriphClockSelection |= RCC_PERIPHCLK_RTC;
  p->RTCClockSelection = RCC->BDCR & RCC_BDCR_RTCSEL;
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* p) {
  if (p->PeriphClockSelection & RCC_PERIPHCLK_RTC) {
    if (!backupWritable()) return HAL_TIMEOUT;
    const uint32_t want = p->RTCClockSelection & RCC_BDCR_RTCSEL;
    if ((RCC->BDCR & RCC_BDCR_RTCSEL) != want) {
      // Changing the RTC source needs a backup-domain reset, which clears the
      // calendar and every backup-domain setting but the LSE switch.
      const uint32_t keepLse = RCC->BDCR & RCC_BDCR_LSEON;
      RCC->BDCR = 0;
      halport::rtcBackupReset();
      RCC->BDCR = keepLse | want;
    }
    halport::rtcClockChanged();
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_PWREx_ConfigSupply(uint32_t SupplySource) {
  // The supply configuration can be written once after power-on.
  uint32_t taken = 0;
  if (halport::pwrSupplyTaken(&taken)) return taken == SupplySource ? HAL_OK : HAL_ERROR;
  halport::pwrTakeSupply(SupplySource);
  return HAL_OK;
}

void HAL_PWR_EnableBkUpAccess(void) { PWR->CR1 |= PWR_CR1_DBP; }
void HAL_PWR_DisableBkUpAccess(void) { PWR->CR1 &= ~PWR_CR1_DBP; }

}  // extern "C"
