// The clock on the simulated RTC: timestamps, the date-time record, setting
// the clock and its report.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "MCURealTimeClock.h"
#include "sim/core/mcu.h"
#include "sim/periph/clock_tree.h"
#include "sim/periph/rtc_model.h"

namespace {

// The timestamp text ends at its first NUL.
std::string text(const mcuRealTimeClock::MXQTimestamp& ts) { return std::string(ts.data()); }

// Fills the numeric fields one by one and leaves monthMMM at its default.
mcuRealTimeClock::DateTimeStruct record(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s,
                                        uint16_t ms = 0) {
  mcuRealTimeClock::DateTimeStruct r;
  r.year = y;
  r.month = mo;
  r.date = d;
  r.hour = h;
  r.minute = mi;
  r.second = s;
  r.milliSecond = ms;
  return r;
}

// Runs f with the console captured.
template <typename F>
std::string console(F f) {
  // Swapping the rdbuf sends everything written to std::cout into the string. The buffer is
  // restored before returning so later output reaches the real console.
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  f();
  std::cout.rdbuf(old);
  return out.str();
}

// Before any setTime, the timestamp is the fixed "Time Is Not Set" text while the calendar runs
// from its reset value 2000-01-01 00:00:00. After 3.5 s it reads second 3 and millisecond 500. The
// test also checks that getInstance picked the LSI clock, enabled the RTC and set up the alarm
// interrupt at priority 15.
TEST(Clock, BeforeSettingTimestampSaysSoAndRecordReadsBackupDomainReset) {
  auto rtc = mcuRealTimeClock::getInstance();
  EXPECT_EQ(text(rtc.getTimestamp()), "Time Is Not Set");
  sim::mcu().advance_by(3 * sim::kSec + 500 * sim::kMs);
  const auto now = rtc.getDateTimeNow();
  EXPECT_EQ(now.year, 2000);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.date, 1);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 3);
  EXPECT_EQ(now.milliSecond, 500);
  EXPECT_EQ(now.monthMMM, "Jan");
  EXPECT_TRUE(sim::clocks().lsi_on);
  EXPECT_EQ(hw_RCC.BDCR & RCC_BDCR_RTCSEL, RCC_RTCCLKSOURCE_LSI);
  EXPECT_TRUE(hw_RCC.BDCR & RCC_BDCR_RTCEN);
  EXPECT_TRUE(sim::mcu().irq_enabled(RTC_Alarm_IRQn));
  EXPECT_EQ(sim::mcu().preempt_priority(RTC_Alarm_IRQn), 15u);
}

// A thousand reads 1 ms apart span one full second. With a 4 ms step that gives 1000/4 = 250
// distinct values, from 0 to 996. The clock passes 08:05:03 into :04, and the text is 19 date-time
// characters, a dot and 3 digits, 23 in all.
TEST(Clock, MillisecondsStepBy4FromZeroTo996) {
  auto rtc = mcuRealTimeClock::getInstance();
  console([&] { rtc.setTime(record(2021, 9, 15, 8, 5, 3)); });
  std::set<int> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto now = rtc.getDateTimeNow();
    seen.insert(now.milliSecond);
    sim::mcu().advance_by(sim::kMs);
  }
  EXPECT_EQ(seen.size(), 250u);
  for (int ms : seen) EXPECT_EQ(ms % 4, 0) << ms;
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 996);
  const std::string ts = text(rtc.getTimestamp());
  EXPECT_EQ(ts.substr(0, 20), "2021-09-15T08:05:04.");
  EXPECT_EQ(ts.size(), 23u);
}

TEST(Clock, MonthNamesAndClearedRecord) {
  auto rtc = mcuRealTimeClock::getInstance();
  struct Case {
    uint8_t month;
    const char* name;
  } cases[] = {{1, "Jan"}, {12, "Dec"}, {0, "na"}, {13, "na"}, {255, "na"}};
  // force writes the raw calendar; year 21 reads back as 2021, and any month outside 1 to 12 is
  // named "na".
  for (const auto& c : cases) {
    sim::Calendar cal;
    cal.year = 21;
    cal.month = c.month;
    cal.date = 1;
    sim::rtc().force(cal);
    EXPECT_EQ(rtc.getDateTimeNow().monthMMM, c.name) << int(c.month);
  }
  auto r = record(2021, 9, 15, 8, 5, 3, 116);
  r.monthMMM = "Sep";
  rtc.clearTimeStamp(r);
  // All fields are unsigned, so a sum of zero means each one was cleared.
  EXPECT_EQ(r.year + r.month + r.date + r.hour + r.minute + r.second + r.milliSecond, 0);
  EXPECT_EQ(r.monthMMM, "na");
}

// Each calendar field is forced to 255, far out of range. Whatever digits that produces, the text
// must still fit in 31 characters.
TEST(Clock, TimestampNeverExceeds31Characters) {
  auto rtc = mcuRealTimeClock::getInstance();
  console([&] { rtc.setTime(record(2021, 1, 1, 0, 0, 0)); });
  sim::Calendar wild;
  wild.year = 255;
  wild.month = 255;
  wild.date = 255;
  wild.hours = 255;
  wild.minutes = 255;
  wild.seconds = 255;
  sim::rtc().force(wild);
  const auto ts = rtc.getTimestamp();
  EXPECT_LE(std::strlen(ts.data()), 31u);
}

TEST(SetTime, FirstSettingReportsBeforeAboutToSetAfterAndSaturatedDifference) {
  auto rtc = mcuRealTimeClock::getInstance();
  const std::string out = console([&] { rtc.setTime(record(2021, 9, 15, 8, 5, 3)); });
  // With no earlier setting, the difference is reported as the lowest 32-bit value. "About to set"
  // pads each field with spaces, not zeros.
  EXPECT_EQ(out,
            "Before mcuRTC set time: Time Is Not Set\n"
            "About to set:  9-15-2021   8: 5: 3\n"
            "After mcuRTC set time: 2021-09-15T08:05:03.000\n"
            "Time difference milliseconds (old - new): -2147483648\n");
  const auto now = rtc.getDateTimeNow();
  EXPECT_EQ(now.year, 2021);
  EXPECT_EQ(now.monthMMM, "Sep");
  // Every copy sees the clock as set.
  auto other = mcuRealTimeClock::getInstance();
  EXPECT_EQ(text(other.getTimestamp()).substr(0, 19), "2021-09-15T08:05:03");
}

// The RTC reads 05.500 and the new time is 05.250, so old minus new is +250 ms.
TEST(SetTime, SmallDifferenceIsPositiveWhenTheRtcWasAhead) {
  auto rtc = mcuRealTimeClock::getInstance();
  console([&] { rtc.setTime(record(2021, 9, 15, 8, 5, 3)); });
  sim::mcu().advance_by(2 * sim::kSec + 500 * sim::kMs);  // RTC reads 08:05:05.500
  const std::string out = console([&] { rtc.setTime(record(2021, 9, 15, 8, 5, 5, 250)); });
  EXPECT_NE(out.find("Before mcuRTC set time: 2021-09-15T08:05:05.500\n"), std::string::npos);
  EXPECT_NE(out.find("Time difference milliseconds (old - new): 250\n"), std::string::npos) << out;
}

// Going from the end of 2099 back to 2000 is about 3.16e12 ms. That is far past 2147483647 (about
// 24.8 days), so the value is clamped.
TEST(SetTime, DifferenceOfACenturySaturatesInsteadOfWrapping) {
  auto rtc = mcuRealTimeClock::getInstance();
  console([&] { rtc.setTime(record(2099, 12, 31, 23, 59, 59)); });
  const std::string out = console([&] { rtc.setTime(record(2000, 1, 1, 0, 0, 0)); });
  EXPECT_NE(out.find("Time difference milliseconds (old - new): 2147483647\n"), std::string::npos) << out;
}

TEST(RtcStart, ResetThatKeptTheBackupDomainStartsTheLsiWithoutLosingTheCalendar) {
  // DBP must be set before BDCR and the calendar can be written. Clearing it afterwards mimics a
  // reset that kept the backup domain powered.
  hw_PWR.CR1 |= PWR_CR1_DBP;
  hw_RCC.BDCR = RCC_RTCCLKSOURCE_LSI | RCC_BDCR_RTCEN;  // as the last run left it
  sim::Calendar kept;
  kept.year = 21;
  kept.month = 3;
  kept.date = 5;
  kept.hours = 14;
  kept.minutes = 22;
  kept.seconds = 33;
  sim::rtc().force(kept);
  hw_PWR.CR1 = 0;  // access is lost with the reset
  auto rtc = mcuRealTimeClock::getInstance();
  EXPECT_TRUE(sim::clocks().lsi_on);
  sim::mcu().advance_by(2 * sim::kSec);
  const auto now = rtc.getDateTimeNow();
  EXPECT_EQ(now.year, 2021);
  EXPECT_EQ(now.date, 5);
  // The kept 14:22:33 ran on for 2 s and was not reinitialised. The timestamp still reports unset
  // because this run never called setTime.
  EXPECT_EQ(now.second, 35);
  EXPECT_EQ(text(rtc.getTimestamp()), "Time Is Not Set");
}

TEST(RtcStart, InitOnAStoppedRtcClockStopsTheSimulationWithADiagnostic) {
  // The threadsafe style re-runs the test in a new process, so the forced exit only ends that
  // child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hw_PWR.CR1 |= PWR_CR1_DBP;
        hw_RCC.BDCR = RCC_RTCCLKSOURCE_LSE | RCC_BDCR_RTCEN;  // LSE selected but not running
        RTC_HandleTypeDef h = {};
        h.Instance = RTC;
        h.State = HAL_RTC_STATE_READY;
        HAL_RTC_Init(&h);
      },
      ::testing::ExitedWithCode(70), "HAL_RTC_Init waits forever.*RTC clock is stopped");
}

// (127+1)*(249+1) = 32000, so a 32000 Hz clock ticks the calendar once a second.
TEST(RtcModel, CalendarRollsOverMonthsLeapDaysAndYears) {
  sim::rtc().set_clock_hz(32000);
  sim::rtc().program(127, 249, false);
  sim::Calendar c;
  c.year = 24;
  c.month = 2;
  c.date = 28;
  c.hours = 23;
  c.minutes = 59;
  c.seconds = 59;
  sim::rtc().force(c);
  sim::mcu().advance_by(sim::kSec);
  auto n = sim::rtc().now();
  EXPECT_EQ(n.month, 2);
  EXPECT_EQ(n.date, 29);
  sim::mcu().advance_by(86400 * sim::kSec);
  n = sim::rtc().now();
  EXPECT_EQ(n.month, 3);
  EXPECT_EQ(n.date, 1);
  // Starting from 2024-03-01, 1826 days reach 2029-03-01 because of 2028's leap day, so 1825 days
  // stop at 2029-02-28.
  sim::mcu().advance_by(5ull * 365 * 86400 * sim::kSec);  // across 2028's leap day
  n = sim::rtc().now();
  EXPECT_EQ(n.year, 29);
  EXPECT_EQ(n.month, 2);
  EXPECT_EQ(n.date, 28);
}

}  // namespace
