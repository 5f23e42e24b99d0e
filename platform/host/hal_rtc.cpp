// RTC operations on the simulated chip's calendar.
#include <string>

#include "sim/core/mcu.h"
#include "sim/periph/rtc_model.h"
#include "stm32h7xx_hal.h"

namespace sim {
// Defined in hal_rcc.cpp. It recomputes the RTC clock from BDCR and the oscillator flags.
void update_rtc_clock();
}

namespace {

// Valid for 0..99. Example: 45 becomes 0x45, and from_bcd(0x59) gives 59.
uint8_t to_bcd(uint8_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
uint8_t from_bcd(uint8_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 0xF)); }

// Initialisation mode is entered only when the RTC's clock runs (INITF rises
// two RTC clock cycles after the request) and the backup domain is writable.
HAL_StatusTypeDef enter_init_mode(RTC_HandleTypeDef* hrtc, const char* op) {
  // The clock is refreshed first, so counting() reflects the current RCC and oscillator settings.
  sim::update_rtc_clock();
  const bool writable = (hw_PWR.CR1 & PWR_CR1_DBP) != 0;
  if (writable && sim::rtc().counting()) return HAL_OK;
  // Without SysTick, HAL_GetTick never advances and the time-out loop below could never end, so
  // the simulation halts with an explanation instead.
  if (!sim::mcu().systick_running()) {
    sim::mcu().halt(std::string(op) +
                    " waits forever for the RTC initialisation flag: " +
                    (writable ? "the RTC clock is stopped" : "the backup domain is write-protected") +
                    " and the tick that would time the wait out is not running");
  }
  // Waits out the full time-out in simulated time. The loop ends once more than 1000 ticks have
  // elapsed, with the unsigned subtraction covering a tick wrap.
  const uint32_t start = HAL_GetTick();
  while (HAL_GetTick() - start <= 1000U) sim::mcu().wait_for_interrupt();
  // Only the state is set to TIMEOUT. Callers return at once and leave it so.
  hrtc->State = HAL_RTC_STATE_TIMEOUT;
  return HAL_TIMEOUT;
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) { (void)hrtc; }

HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc) {
  if (hrtc == nullptr) return HAL_ERROR;
  // HAL_RTC_MspInit runs only for a handle still in RESET state, so re-initialising does not
  // repeat it.
  if (hrtc->State == HAL_RTC_STATE_RESET) {
    hrtc->Lock = HAL_UNLOCKED;
    HAL_RTC_MspInit(hrtc);
  }
  hrtc->State = HAL_RTC_STATE_BUSY;
  const HAL_StatusTypeDef st = enter_init_mode(hrtc, "HAL_RTC_Init");
  if (st != HAL_OK) return st;
  // The prescalers and the 12-hour flag go to the model only after initialisation mode was
  // reached.
  sim::rtc().program(hrtc->Init.AsynchPrediv, hrtc->Init.SynchPrediv,
                     hrtc->Init.HourFormat == RTC_HOURFORMAT_12);
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* t, uint32_t Format) {
  if (hrtc == nullptr || t == nullptr) return HAL_ERROR;
  // The lock is checked but never taken here.
  if (hrtc->Lock == HAL_LOCKED) return HAL_BUSY;
  hrtc->State = HAL_RTC_STATE_BUSY;
  const HAL_StatusTypeDef st = enter_init_mode(hrtc, "HAL_RTC_SetTime");
  if (st != HAL_OK) return st;
  uint8_t h = t->Hours, m = t->Minutes, s = t->Seconds;
  // BCD input is turned into binary before it reaches the model. Example: Hours 0x23 becomes 23.
  // Binary input is passed as given.
  if (Format == RTC_FORMAT_BCD) {
    h = from_bcd(h);
    m = from_bcd(m);
    s = from_bcd(s);
  }
  sim::rtc().set_time(h, m, s);
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* d, uint32_t Format) {
  if (hrtc == nullptr || d == nullptr) return HAL_ERROR;
  if (hrtc->Lock == HAL_LOCKED) return HAL_BUSY;
  hrtc->State = HAL_RTC_STATE_BUSY;
  const HAL_StatusTypeDef st = enter_init_mode(hrtc, "HAL_RTC_SetDate");
  if (st != HAL_OK) return st;
  uint8_t y = d->Year, mo = d->Month, da = d->Date;
  if (Format == RTC_FORMAT_BCD) {
    y = from_bcd(y);
    mo = from_bcd(mo);
    da = from_bcd(da);
  }
  sim::rtc().set_date(y, mo, da, d->WeekDay);
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* t, uint32_t Format) {
  if (hrtc == nullptr || t == nullptr) return HAL_ERROR;
  // The clock is refreshed so that the read reflects the RTC's current source. HAL_RTC_GetDate
  // does not refresh it and reads the date as the model holds it.
  sim::update_rtc_clock();
  uint32_t ss = 0;
  const sim::Calendar c = sim::rtc().read_time(&ss);
  t->SubSeconds = ss;
  // SecondFraction is the synchronous prescaler, the scale against which SubSeconds is measured.
  t->SecondFraction = sim::rtc().sync_prediv();
  // Always reports AM, whatever hour format was programmed.
  t->TimeFormat = RTC_HOURFORMAT12_AM;
  t->Hours = Format == RTC_FORMAT_BCD ? to_bcd(c.hours) : c.hours;
  t->Minutes = Format == RTC_FORMAT_BCD ? to_bcd(c.minutes) : c.minutes;
  t->Seconds = Format == RTC_FORMAT_BCD ? to_bcd(c.seconds) : c.seconds;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* d, uint32_t Format) {
  if (hrtc == nullptr || d == nullptr) return HAL_ERROR;
  const sim::Calendar c = sim::rtc().read_date();
  d->WeekDay = c.weekday;
  d->Year = Format == RTC_FORMAT_BCD ? to_bcd(c.year) : c.year;
  d->Month = Format == RTC_FORMAT_BCD ? to_bcd(c.month) : c.month;
  d->Date = Format == RTC_FORMAT_BCD ? to_bcd(c.date) : c.date;
  return HAL_OK;
}

}  // extern "C"
