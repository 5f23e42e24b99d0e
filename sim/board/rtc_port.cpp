// The calendar port of the simulated board: the RTC is the simulator's RTC
// model (sim/periph/rtc_model.h), clocked from the oscillator that the clock
// tree model runs for it.
#include "hal_port.h"
#include "sim/core/mcu.h"
#include "sim/periph/clock_tree.h"
#include "sim/periph/rtc_model.h"

namespace {

halport::RtcCalendar fromModel(const sim::Calendar& c) {
  return halport::RtcCalendar{c.year, c.month, c.date, c.weekday, c.hours, c.minutes, c.seconds};
}

}  // namespace

namespace halport {

// The RTC runs from the clock that the backup-domain control register
// selects, while that oscillator runs and the RTC is enabled.
void rtcClockChanged() {
  auto& c = sim::clocks();
  const uint32_t bdcr = hw_RCC.BDCR;
  uint64_t hz = 0;
  if (bdcr & RCC_BDCR_RTCEN) {
    switch ((bdcr & RCC_BDCR_RTCSEL) >> RCC_BDCR_RTCSEL_Pos) {
      case 1: hz = c.lse_on ? sim::ClockTree::kLseHz : 0; break;
      case 2: hz = c.lsi_on ? sim::ClockTree::kLsiHz : 0; break;
      case 3: hz = c.hse_on ? sim::ClockTree::kHseHz / 32 : 0; break;
      default: break;
    }
  }
  if (hz != sim::rtc().clock_hz()) sim::rtc().set_clock_hz(hz);
}

bool rtcClockRuns() {
  rtcClockChanged();
  return sim::rtc().counting();
}

void rtcProgram(uint32_t asynchPrediv, uint32_t synchPrediv, bool hour12) {
  sim::rtc().program(asynchPrediv, synchPrediv, hour12);
}

void rtcSetTime(uint8_t hours, uint8_t minutes, uint8_t seconds) { sim::rtc().set_time(hours, minutes, seconds); }

void rtcSetDate(uint8_t year, uint8_t month, uint8_t date, uint8_t weekday) {
  sim::rtc().set_date(year, month, date, weekday);
}

RtcCalendar rtcReadTime(uint32_t* subSeconds) {
  rtcClockChanged();
  return fromModel(sim::rtc().read_time(subSeconds));
}

RtcCalendar rtcReadDate() { return fromModel(sim::rtc().read_date()); }
uint32_t rtcSynchPrediv() { return sim::rtc().sync_prediv(); }
void rtcBackupReset() { sim::rtc().backup_reset(); }
bool tickRunning() { return sim::mcu().systick_running(); }

}  // namespace halport

namespace sim {
// Tests that write RCC_BDCR themselves have the RTC follow.
void update_rtc_clock() { halport::rtcClockChanged(); }
}  // namespace sim
