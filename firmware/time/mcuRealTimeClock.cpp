#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "MCURealTimeClock.h"

uint32_t RtcClockSource = RCC_RTCCLKSOURCE_LSI;

namespace {
bool timeIsSet = false;

// (fraction - sub-second counter) scaled to milliseconds: the counter runs
// down from the synchronous prescaler value within each second.
int32_t rtcMilliseconds(const RTC_TimeTypeDef& t) {
  return static_cast<int32_t>((static_cast<uint64_t>(t.SecondFraction) - t.SubSeconds) * 1000U /
                              (t.SecondFraction + 1U));
}
}  // namespace

mcuRealTimeClock& mcuRealTimeClock::getInstance() {
  static mcuRealTimeClock instance;
  return instance;
}

mcuRealTimeClock::mcuRealTimeClock()
    : RTCHandle(),
      monthText{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"} {
  configRTC();
}

void mcuRealTimeClock::configRTC() {
  RTCHandle.Instance = RTC;
  RTCHandle.Init.HourFormat = RTC_HOURFORMAT_24;
  RTCHandle.Init.AsynchPrediv = 127;
  RTCHandle.Init.SynchPrediv = 249;
  RTCHandle.Init.OutPut = RTC_OUTPUT_DISABLE;
  RTCHandle.Init.OutPutPolarity = RTC_OUTPUT_POLARITY_HIGH;
  RTCHandle.Init.OutPutType = RTC_OUTPUT_TYPE_PUSHPULL;
  RTCHandle.State = HAL_RTC_STATE_RESET;  // so that the HAL runs HAL_RTC_MspInit
  HAL_RTC_Init(&RTCHandle);
}

// A month the calendar cannot hold gets the cleared record's text rather
// than a read outside the table.
const char* mcuRealTimeClock::monthName(uint8_t month) const {
  if (month < 1 || month > 12) return "na";
  return monthText[month - 1];
}

mcuRealTimeClock::DateTimeStruct mcuRealTimeClock::getDateTimeNow() {
  RTC_TimeTypeDef t = {};
  RTC_DateTypeDef d = {};
  HAL_RTC_GetTime(&RTCHandle, &t, RTC_FORMAT_BIN);
  HAL_RTC_GetDate(&RTCHandle, &d, RTC_FORMAT_BIN);
  DateTimeStruct now;
  now.year = static_cast<uint16_t>(2000 + d.Year);
  now.month = d.Month;
  now.date = d.Date;
  now.hour = t.Hours;
  now.minute = t.Minutes;
  now.second = t.Seconds;
  now.milliSecond = static_cast<uint16_t>(rtcMilliseconds(t));
  now.monthMMM = monthName(d.Month);
  return now;
}

mcuRealTimeClock::MXQTimestamp mcuRealTimeClock::getTimestamp() {
  MXQTimestamp ts = {};
  if (!timeIsSet) {
    std::snprintf(ts.data(), ts.size(), "%s", "Time Is Not Set");
    return ts;
  }
  RTC_TimeTypeDef t = {};
  RTC_DateTypeDef d = {};
  HAL_RTC_GetTime(&RTCHandle, &t, RTC_FORMAT_BIN);
  HAL_RTC_GetDate(&RTCHandle, &d, RTC_FORMAT_BIN);
  std::snprintf(ts.data(), ts.size(), "%02d-%02d-%02dT%02d:%02d:%02d.%03d", 2000 + d.Year, d.Month,
                d.Date, t.Hours, t.Minutes, t.Seconds, static_cast<int>(rtcMilliseconds(t)));
  return ts;
}

uint32_t mcuRealTimeClock::fatTime() {
  uint32_t year = 2000, month = 1, date = 1, hour = 0, minute = 0, second = 0;
  if (timeIsSet) {
    RTC_TimeTypeDef t = {};
    RTC_DateTypeDef d = {};
    HAL_RTC_GetTime(&RTCHandle, &t, RTC_FORMAT_BIN);
    HAL_RTC_GetDate(&RTCHandle, &d, RTC_FORMAT_BIN);
    year = 2000u + d.Year;
    month = d.Month;
    date = d.Date;
    hour = t.Hours;
    minute = t.Minutes;
    second = t.Seconds;
  }
  return ((year - 1980) << 25) | (month << 21) | (date << 16) | (hour << 11) | (minute << 5) | (second / 2);
}

void mcuRealTimeClock::clearTimeStamp(DateTimeStruct& currentTS) {
  currentTS.year = 0;
  currentTS.month = 0;
  currentTS.date = 0;
  currentTS.hour = 0;
  currentTS.minute = 0;
  currentTS.second = 0;
  currentTS.milliSecond = 0;
  currentTS.monthMMM = "na";
}

void mcuRealTimeClock::setTime(DateTimeStruct inTime) {
  int32_t timeGetMilliSeconds = 0;
  RTC_TimeTypeDef RTCTimeSet = {};
  RTC_DateTypeDef RTCDateSet = {};
  char formattedTime[50] = {};
  char formattedDate[50] = {};
  float timeDiff = -1;
  int32_t timeDiffMilliSeconds = -1;

  std::cout << "Before mcuRTC set time: " << getTimestamp().data() << std::endl;

  RTC_TimeTypeDef oldTime = {};
  RTC_DateTypeDef oldDate = {};
  HAL_RTC_GetTime(&RTCHandle, &oldTime, RTC_FORMAT_BIN);
  HAL_RTC_GetDate(&RTCHandle, &oldDate, RTC_FORMAT_BIN);
  timeGetMilliSeconds = rtcMilliseconds(oldTime);

  RTCTimeSet.Hours = inTime.hour;
  RTCTimeSet.Minutes = inTime.minute;
  RTCTimeSet.Seconds = inTime.second;
  RTCTimeSet.TimeFormat = RTC_HOURFORMAT12_AM;
  RTCTimeSet.DayLightSaving = RTC_DAYLIGHTSAVING_NONE;
  RTCTimeSet.StoreOperation = RTC_STOREOPERATION_RESET;

  RTCDateSet.WeekDay = 0;  // no day of the week is kept
  RTCDateSet.Month = inTime.month;
  RTCDateSet.Date = inTime.date;
  RTCDateSet.Year = static_cast<uint8_t>(inTime.year - 2000);

  std::snprintf(formattedTime, sizeof formattedTime, "%2d:%2d:%2d", RTCTimeSet.Hours,
                RTCTimeSet.Minutes, RTCTimeSet.Seconds);
  std::snprintf(formattedDate, sizeof formattedDate, "%2d-%2d-%2d", RTCDateSet.Month, RTCDateSet.Date,
                2000 + RTCDateSet.Year);
  std::cout << "About to set: " << formattedDate << "  " << formattedTime << std::endl;

  if (HAL_RTC_SetDate(&RTCHandle, &RTCDateSet, RTC_FORMAT_BIN) != HAL_OK) {
    std::cout << "Error in HAL_RTC_SetDate" << std::endl;
  }
  if (HAL_RTC_SetTime(&RTCHandle, &RTCTimeSet, RTC_FORMAT_BIN) != HAL_OK) {
    std::cout << "Error_Handler();" << std::endl;
  }
  timeIsSet = true;

  std::cout << "After mcuRTC set time: " << getTimestamp().data() << std::endl;

  // A year counts 365 days and a month 31: a coarse difference is all the
  // report needs. Done in 64 bits: a century of years overflows 32.
  const int64_t wholeSeconds = (int64_t{oldDate.Year} - RTCDateSet.Year) * 31536000 +
                               (int64_t{oldDate.Month} - RTCDateSet.Month) * 2678400 +
                               (int64_t{oldDate.Date} - RTCDateSet.Date) * 86400 +
                               (int64_t{oldTime.Hours} - RTCTimeSet.Hours) * 3600 +
                               (int64_t{oldTime.Minutes} - RTCTimeSet.Minutes) * 60 +
                               (int64_t{oldTime.Seconds} - RTCTimeSet.Seconds);
  timeDiff = static_cast<float>(wholeSeconds) +
             static_cast<float>(timeGetMilliSeconds - static_cast<int32_t>(inTime.milliSecond)) / 1000.0f;
  const float scaled = std::trunc(timeDiff * 1000.0f);
  if (scaled >= 2147483648.0f) {
    timeDiffMilliSeconds = std::numeric_limits<int32_t>::max();
  } else if (scaled <= -2147483648.0f) {
    timeDiffMilliSeconds = std::numeric_limits<int32_t>::min();
  } else {
    timeDiffMilliSeconds = static_cast<int32_t>(scaled);
  }
  std::cout << "Time difference milliseconds (old - new): " << timeDiffMilliSeconds << std::endl;
}

extern "C" void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc) {
  (void)hrtc;
  RCC_OscInitTypeDef RCC_OscInitStruct = {};
  RCC_PeriphCLKInitTypeDef PeriphClkInitStruct = {};

  HAL_PWR_EnableBkUpAccess();
  HAL_RCCEx_GetPeriphCLKConfig(&PeriphClkInitStruct);
  if (PeriphClkInitStruct.RTCClockSelection != RtcClockSource) {
    RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_LSI;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_NONE;
    RCC_OscInitStruct.LSEState = RCC_LSE_OFF;
    RCC_OscInitStruct.LSIState = RCC_LSI_ON;
    HAL_RCC_OscConfig(&RCC_OscInitStruct);

    PeriphClkInitStruct.PeriphClockSelection = RCC_PERIPHCLK_RTC;
    PeriphClkInitStruct.RTCClockSelection = RtcClockSource;
    HAL_RCCEx_PeriphCLKConfig(&PeriphClkInitStruct);
  } else {
    // After a reset that kept the backup domain the selection already names
    // the LSI, but the LSI itself starts switched off. Changing the source
    // again would reset the calendar, so only the oscillator is started.
    RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_LSI;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_NONE;
    RCC_OscInitStruct.LSIState = RCC_LSI_ON;
    HAL_RCC_OscConfig(&RCC_OscInitStruct);
  }

  __HAL_RCC_RTC_ENABLE();

  HAL_NVIC_SetPriority(RTC_Alarm_IRQn, 15, 0);
  HAL_NVIC_EnableIRQ(RTC_Alarm_IRQn);
}
