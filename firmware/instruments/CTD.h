/*
 * Base for a CTD driver. A sample holds pressure, temperature, salinity, a clock timestamp and a
 * 256-byte raw message. Concrete drivers implement the four pure hooks and call clearSample to
 * zero every field before filling one. Each instance takes the clock and logger instances at
 * construction, along with a tab-separated column header for the engineering log.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "Logger.h"
#include "MCURealTimeClock.h"

// A CTD (conductivity, temperature and pressure sensor); one concrete class
// per fitted sensor.
class CTD {
 public:
  struct CTDSample {
    double pressure_dBar;
    double tempDegC;
    double salinityPPS;
    mcuRealTimeClock::DateTimeStruct dtStamp;
    uint8_t msg[256];
  };

  CTD()
      : mcuRTC(mcuRealTimeClock::getInstance()),
        logger(Logger::getInstance()),
        engColNames("press_dBar\ttempDegC\tsalinityPPS\tdtStamp\tmsg") {}

 protected:
  virtual int8_t getPressure(CTDSample& sample) = 0;
  virtual int8_t setCPMode() = 0;
  virtual void defineCommands() = 0;
  virtual void logEngColNames() = 0;

  void clearSample(CTDSample& sample) {
    sample.pressure_dBar = 0.0;
    sample.tempDegC = 0.0;
    sample.salinityPPS = 0.0;
    mcuRTC.clearTimeStamp(sample.dtStamp);
    std::memset(sample.msg, 0, sizeof sample.msg);
  }

  mcuRealTimeClock mcuRTC;
  Logger logger;
  const std::string engColNames;
};
