#include "power.h"

#include <vector>

#include "board.h"
#include "clock_tree.h"
#include "dma_model.h"
#include "exti.h"
#include "rtc_model.h"
#include "sdcard.h"
#include "sim/core/mcu.h"
#include "sim/instruments/ctd_sensor.h"
#include "sim/instruments/gnss_receiver.h"
#include "sim/instruments/scenario.h"
#include "stm32h7xx.h"
#include "uart_model.h"

namespace sim {

namespace {

std::vector<void (*)()>& power_on_steps() {
  static std::vector<void (*)()> steps;
  return steps;
}

void reset_registers(bool keep_backup_domain) {
  const std::uint32_t bdcr = hw_RCC.BDCR;
  const RTC_TypeDef rtc_regs = hw_RTC;
  hw_RCC = RCC_TypeDef{};
  hw_PWR = PWR_TypeDef{0, 0, 0, 0, 0, 0, PWR_SRDCR_VOSRDY};
  for (GPIO_TypeDef* g : {&hw_GPIOA, &hw_GPIOB, &hw_GPIOC, &hw_GPIOD, &hw_GPIOE, &hw_GPIOG, &hw_GPIOI})
    *g = GPIO_TypeDef{};
  hw_USART1 = hw_USART2 = USART_TypeDef{};
  hw_DMA1_Stream0 = hw_DMA1_Stream1 = hw_DMA1_Stream2 = DMA_Stream_TypeDef{};
  hw_RTC = RTC_TypeDef{};
  hw_SDMMC1 = SDMMC_TypeDef{};
  if (keep_backup_domain) {
    hw_RCC.BDCR = bdcr;
    hw_RTC = rtc_regs;
  }
}

}  // namespace

void on_power_on(void (*step)()) { power_on_steps().push_back(step); }

void power_cycle(const PowerCycle& how) {
  // The calendar stops where the old time left it, before time restarts.
  rtc().power_off();

  mcu().power_on_reset();
  reset_registers(how.keep_backup_domain);
  const bool debugger = board().debugger_attached;
  board() = Board{};
  board().debugger_attached = debugger;
  clocks() = ClockTree{};
  exti() = Exti{};
  rtc().power_on(how.keep_backup_domain);
  for (int i = 0; i < kDmaStreams; ++i) dma1_stream(i).reset();
  for (int n : {1, 2}) {
    UartModel& u = uart(n);
    const LineSettings far = u.far_settings();
    u.reset();
    u.set_far_settings(far);
  }
  sdcard().power_on_reset();
  gnss_receiver().power_on_reset();
  ctd_sensor().power_on_reset();

  for (auto step : power_on_steps()) step();
}

}  // namespace sim
