// RTC operations: the handle's state and lock, initialisation mode with its
// time-out, and the BCD conversions, over the board's calendar port.
#include "hal_port.h"
#include "stm32h7xx_hal.h"

namespace {

// The time-out is counted on the HAL tick in milliseconds, so the wait below lasts just over one
// second.
constexpr uint32_t kInitTimeoutMs = 1000U;

// For 59, toBcd gives (5 << 4) | 9 = 0x59, and fromBcd turns 0x59 back into 5 * 10 + 9 = 59.
uint8_t toBcd(uint8_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
uint8_t fromBcd(uint8_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 0xF)); }
// With RTC_FORMAT_BCD, in decodes the caller's value to binary for the port and out encodes the
// port's value back. Any other format passes the value through unchanged.
uint8_t in(uint8_t v, uint32_t format) { return format == RTC_FORMAT_BCD ? fromBcd(v) : v; }
uint8_t out(uint8_t v, uint32_t format) { return format == RTC_FORMAT_BCD ? toBcd(v) : v; }

// Initialisation mode is entered only when the RTC's clock runs (INITF rises
// two RTC clock cycles after the request) and the backup domain is writable;
// otherwise the HAL gives up after its time-out on the tick.
HAL_StatusTypeDef enterInitMode(RTC_HandleTypeDef* hrtc, const char* op) {
  const bool writable = (PWR->CR1 & PWR_CR1_DBP) != 0;
  if (writable && halport::rtcClockRuns()) return HAL_OK;
  // Without a running tick, HAL_GetTick never advances and the time-out loop below could not end,
  // so the fault is reported here.
  if (!halport::tickRunning())
    halport::fault(op, writable ? " waits forever for the RTC initialisation flag: the RTC clock is stopped and "
                                  "the tick that would time the wait out is not running"
                                : " waits forever for the RTC initialisation flag: the backup domain is "
                                  "write-protected and the tick that would time the wait out is not running");
  // Unsigned subtraction keeps the elapsed time correct across a tick wrap. On time-out the handle
  // is left in HAL_RTC_STATE_TIMEOUT.
  const uint32_t start = HAL_GetTick();
  while (HAL_GetTick() - start <= kInitTimeoutMs) __WFI();
  hrtc->State = HAL_RTC_STATE_TIMEOUT;
  return HAL_TIMEOUT;
}

// The checks and the initialisation mode every setting starts with.
HAL_StatusTypeDef beginSetting(RTC_HandleTypeDef* hrtc, const void* value, const char* op) {
  // Null arguments return HAL_ERROR and a locked handle returns HAL_BUSY, both before State is
  // touched. The lock is only checked here, never taken.
  if (hrtc == nullptr || value == nullptr) return HAL_ERROR;
  if (hrtc->Lock == HAL_LOCKED) return HAL_BUSY;
  hrtc->State = HAL_RTC_STATE_BUSY;
  return enterInitMode(hrtc, op);
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) { (void)hrtc; }

HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc) {
  if (hrtc == nullptr) return HAL_ERROR;
  // MspInit runs only for a handle still in the reset state. A handle left in the time-out state
  // skips it when initialised again.
  if (hrtc->State == HAL_RTC_STATE_RESET) {
    hrtc->Lock = HAL_UNLOCKED;
    HAL_RTC_MspInit(hrtc);
  }
  hrtc->State = HAL_RTC_STATE_BUSY;
  const HAL_StatusTypeDef st = enterInitMode(hrtc, "HAL_RTC_Init");
  if (st != HAL_OK) return st;
  halport::rtcProgram(hrtc->Init.AsynchPrediv, hrtc->Init.SynchPrediv, hrtc->Init.HourFormat == RTC_HOURFORMAT_12);
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* t, uint32_t Format) {
  const HAL_StatusTypeDef st = beginSetting(hrtc, t, "HAL_RTC_SetTime");
  if (st != HAL_OK) return st;
  halport::rtcSetTime(in(t->Hours, Format), in(t->Minutes, Format), in(t->Seconds, Format));
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* d, uint32_t Format) {
  const HAL_StatusTypeDef st = beginSetting(hrtc, d, "HAL_RTC_SetDate");
  if (st != HAL_OK) return st;
  // WeekDay is passed as given, whatever the format.
  halport::rtcSetDate(in(d->Year, Format), in(d->Month, Format), in(d->Date, Format), d->WeekDay);
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* t, uint32_t Format) {
  if (hrtc == nullptr || t == nullptr) return HAL_ERROR;
  uint32_t ss = 0;
  const halport::RtcCalendar c = halport::rtcReadTime(&ss);
  t->SubSeconds = ss;
  // SecondFraction reports the synchronous prescaler, against which SubSeconds can be scaled.
  t->SecondFraction = halport::rtcSynchPrediv();
  // TimeFormat is always reported as AM, even when the RTC was programmed for 12-hour mode.
  t->TimeFormat = RTC_HOURFORMAT12_AM;
  t->Hours = out(c.hours, Format);
  t->Minutes = out(c.minutes, Format);
  t->Seconds = out(c.seconds, Format);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* d, uint32_t Format) {
  if (hrtc == nullptr || d == nullptr) return HAL_ERROR;
  const halport::RtcCalendar c = halport::rtcReadDate();
  d->WeekDay = c.weekday;
  d->Year = out(c.year, Format);
  d->Month = out(c.month, Format);
  d->Date = out(c.date, Format);
  return HAL_OK;
}

}  // extern "C"
