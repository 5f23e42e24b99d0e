#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "stm32h7xx_hal.h"

// The RTC source the system wants: the internal low-speed oscillator.
extern uint32_t RtcClockSource;

// The microcontroller's calendar clock. One instance configures the
// peripheral; holders keep copies, which all drive the same RTC.
class mcuRealTimeClock {
 public:
  struct DateTimeStruct {
    uint16_t year = 0;  // full year
    uint8_t month = 0;
    uint8_t date = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint16_t milliSecond = 0;
    std::string monthMMM;
  };

  static const uint8_t timestampSize = 32;
  typedef std::array<char, timestampSize> MXQTimestamp;

  static mcuRealTimeClock& getInstance();
  mcuRealTimeClock(const mcuRealTimeClock&) = default;

  DateTimeStruct getDateTimeNow();
  MXQTimestamp getTimestamp();
  void clearTimeStamp(DateTimeStruct& currentTS);
  void setTime(DateTimeStruct inTime);
  // The RTC's time packed as the FAT file system stamps files (the
  // get_fattime layout); 2000-01-01 00:00:00 while the clock is not set.
  uint32_t fatTime();

 private:
  mcuRealTimeClock();
  void configRTC();
  const char* monthName(uint8_t month) const;

  RTC_HandleTypeDef RTCHandle;
  const char* monthText[12];
};
