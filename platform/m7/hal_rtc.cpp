// The RTC, kept minimal: no RTC on this board, so the calendar is a setting
// plus the milliseconds of the tick since it was made. Before the tick runs
// the calendar stands still at its last setting (reset: 2000-01-01 00:00:00).
// Initialisation needs the RTC's clock selected, running and enabled, and
// writes need the backup domain open, as on the chip.
#include "board.h"
#include "stm32h7xx_hal.h"

namespace {

uint32_t baseSeconds = 0;  // seconds since 2000-01-01 00:00:00 at the last setting
uint32_t baseTick = 0;
uint32_t syncPrediv = 0xFF;
uint8_t weekDayAtBase = 1;  // the reset value; the calendar keeps what was set

bool leap(uint32_t y) { return (y % 4) == 0; }  // 2000..2099
uint32_t daysInMonth(uint32_t y, uint32_t m) {
  static const uint8_t d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29U : d[m - 1];
}

struct Calendar {
  uint32_t year, month, date, hours, minutes, seconds, ms;
};

uint64_t nowMs() { return static_cast<uint64_t>(baseSeconds) * 1000U + (HAL_GetTick() - baseTick); }

Calendar read() {
  const uint64_t ms = nowMs();
  uint32_t s = static_cast<uint32_t>(ms / 1000U);
  Calendar c = {};
  c.ms = static_cast<uint32_t>(ms % 1000U);
  c.seconds = s % 60U;
  c.minutes = (s / 60U) % 60U;
  c.hours = (s / 3600U) % 24U;
  uint32_t days = s / 86400U;
  c.year = 0;
  while (days >= (leap(c.year) ? 366U : 365U)) days -= leap(c.year++) ? 366U : 365U;
  c.month = 1;
  while (days >= daysInMonth(c.year, c.month)) days -= daysInMonth(c.year, c.month++);
  c.date = days + 1;
  return c;
}

void write(const Calendar& c) {
  uint32_t days = 0;
  for (uint32_t y = 0; y < c.year; ++y) days += leap(y) ? 366U : 365U;
  for (uint32_t m = 1; m < c.month; ++m) days += daysInMonth(c.year, m);
  days += c.date - 1;
  baseSeconds = days * 86400U + c.hours * 3600U + c.minutes * 60U + c.seconds;
  baseTick = HAL_GetTick();
}

uint8_t toBcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
uint8_t fromBcd(uint8_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 0xF)); }

bool clocked() {
  const uint32_t bdcr = hw_RCC.BDCR;
  if (!(bdcr & RCC_BDCR_RTCEN)) return false;
  switch ((bdcr & RCC_BDCR_RTCSEL) >> RCC_BDCR_RTCSEL_Pos) {
    case 1: return (bdcr & RCC_BDCR_LSEON) != 0;
    case 2: return (hw_RCC.CSR & RCC_CSR_LSIRDY) != 0;
    default: return false;
  }
}

HAL_StatusTypeDef enterInit(RTC_HandleTypeDef* h) {
  if (clocked() && (hw_PWR.CR1 & PWR_CR1_DBP)) return HAL_OK;
  h->State = HAL_RTC_STATE_TIMEOUT;
  return HAL_TIMEOUT;
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) { (void)hrtc; }

HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc) {
  if (hrtc == nullptr) return HAL_ERROR;
  if (hrtc->State == HAL_RTC_STATE_RESET) {
    hrtc->Lock = HAL_UNLOCKED;
    HAL_RTC_MspInit(hrtc);
  }
  hrtc->State = HAL_RTC_STATE_BUSY;
  const HAL_StatusTypeDef st = enterInit(hrtc);
  if (st != HAL_OK) return st;
  syncPrediv = hrtc->Init.SynchPrediv & 0x7FFFU;
  hw_RTC.PRER = (hrtc->Init.AsynchPrediv << 16) | syncPrediv;
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* t, uint32_t Format) {
  if (hrtc == nullptr || t == nullptr) return HAL_ERROR;
  if (hrtc->Lock == HAL_LOCKED) return HAL_BUSY;
  if (enterInit(hrtc) != HAL_OK) return HAL_TIMEOUT;
  Calendar c = read();
  c.hours = Format == RTC_FORMAT_BCD ? fromBcd(t->Hours) : t->Hours;
  c.minutes = Format == RTC_FORMAT_BCD ? fromBcd(t->Minutes) : t->Minutes;
  c.seconds = Format == RTC_FORMAT_BCD ? fromBcd(t->Seconds) : t->Seconds;
  write(c);
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* d, uint32_t Format) {
  if (hrtc == nullptr || d == nullptr) return HAL_ERROR;
  if (hrtc->Lock == HAL_LOCKED) return HAL_BUSY;
  if (enterInit(hrtc) != HAL_OK) return HAL_TIMEOUT;
  Calendar c = read();
  c.year = Format == RTC_FORMAT_BCD ? fromBcd(d->Year) : d->Year;
  c.month = Format == RTC_FORMAT_BCD ? fromBcd(d->Month) : d->Month;
  c.date = Format == RTC_FORMAT_BCD ? fromBcd(d->Date) : d->Date;
  c.ms = 0;
  write(c);
  weekDayAtBase = d->WeekDay;
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* t, uint32_t Format) {
  if (hrtc == nullptr || t == nullptr) return HAL_ERROR;
  const Calendar c = read();
  // The sub-second counter counts down from the synchronous prescaler.
  t->SubSeconds = syncPrediv - c.ms * (syncPrediv + 1U) / 1000U;
  t->SecondFraction = syncPrediv;
  t->TimeFormat = RTC_HOURFORMAT12_AM;
  t->Hours = Format == RTC_FORMAT_BCD ? toBcd(c.hours) : static_cast<uint8_t>(c.hours);
  t->Minutes = Format == RTC_FORMAT_BCD ? toBcd(c.minutes) : static_cast<uint8_t>(c.minutes);
  t->Seconds = Format == RTC_FORMAT_BCD ? toBcd(c.seconds) : static_cast<uint8_t>(c.seconds);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* d, uint32_t Format) {
  if (hrtc == nullptr || d == nullptr) return HAL_ERROR;
  const Calendar c = read();
  d->WeekDay = weekDayAtBase;
  d->Year = Format == RTC_FORMAT_BCD ? toBcd(c.year) : static_cast<uint8_t>(c.year);
  d->Month = Format == RTC_FORMAT_BCD ? toBcd(c.month) : static_cast<uint8_t>(c.month);
  d->Date = Format == RTC_FORMAT_BCD ? toBcd(c.date) : static_cast<uint8_t>(c.date);
  return HAL_OK;
}

}  // extern "C"
