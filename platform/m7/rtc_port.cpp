// The calendar port of this board, kept minimal: no RTC on this board, so
// the calendar is a setting plus the milliseconds of the tick since it was
// made. Before the tick runs the calendar stands still at its last setting
// (reset: 2000-01-01 00:00:00). The RTC counts once its clock is selected,
// running and enabled, as on the chip.
#include "board.h"
#include "hal_port.h"

using halport::RtcCalendar;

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

RtcCalendar toHal(const Calendar& c) {
  return RtcCalendar{static_cast<uint8_t>(c.year),  static_cast<uint8_t>(c.month),   static_cast<uint8_t>(c.date),
                     weekDayAtBase,                 static_cast<uint8_t>(c.hours),   static_cast<uint8_t>(c.minutes),
                     static_cast<uint8_t>(c.seconds)};
}

}  // namespace

namespace halport {

bool rtcClockRuns() {
  const uint32_t bdcr = hw_RCC.BDCR;
  if (!(bdcr & RCC_BDCR_RTCEN)) return false;
  switch ((bdcr & RCC_BDCR_RTCSEL) >> RCC_BDCR_RTCSEL_Pos) {
    case 1: return (bdcr & RCC_BDCR_LSEON) != 0;
    case 2: return (hw_RCC.CSR & RCC_CSR_LSIRDY) != 0;
    default: return false;
  }
}

void rtcProgram(uint32_t asynchPrediv, uint32_t synchPrediv, bool) {
  syncPrediv = synchPrediv & 0x7FFFU;
  hw_RTC.PRER = (asynchPrediv << 16) | syncPrediv;
}

void rtcSetTime(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  Calendar c = read();
  c.hours = hours;
  c.minutes = minutes;
  c.seconds = seconds;
  write(c);
}

void rtcSetDate(uint8_t year, uint8_t month, uint8_t date, uint8_t weekday) {
  Calendar c = read();
  c.year = year;
  c.month = month;
  c.date = date;
  c.ms = 0;
  write(c);
  weekDayAtBase = weekday;
}

// The sub-second counter counts down from the synchronous prescaler.
RtcCalendar rtcReadTime(uint32_t* subSeconds) {
  const Calendar c = read();
  *subSeconds = syncPrediv - c.ms * (syncPrediv + 1U) / 1000U;
  return toHal(c);
}

RtcCalendar rtcReadDate() { return toHal(read()); }
uint32_t rtcSynchPrediv() { return syncPrediv; }
void rtcBackupReset() {}
void rtcClockChanged() {}
bool tickRunning() { return (board::systick().CTRL & 1U) != 0; }

}  // namespace halport
