/*
 * Base for a GNSS receiver driver. A fix holds decimal-degree and NMEA-text coordinates, a clock
 * timestamp, a satellite count and a 256-byte raw message. Concrete drivers implement the pure
 * hooks. clearFix zeroes the numbers, empties the strings, clears the timestamp through the clock
 * and zeroes the message before a fix is reused.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "Logger.h"
#include "MCURealTimeClock.h"

// A GNSS receiver, polled for its time of day and its position; one
// concrete class per fitted receiver.
class GPS {
 public:
  struct GPSFix {
    double latDD;
    double lonDD;
    std::string latNMEA;
    std::string lonNMEA;
    mcuRealTimeClock::DateTimeStruct TOF;
    int32_t numSats;
    uint8_t msg[256];
  };

  GPS()
      : mcuRTC(mcuRealTimeClock::getInstance()),
        logger(Logger::getInstance()),
        engColNames("latDD\tlonDD\tlatNMEA\tlonNMEA\tTOF\tnumSats\tmsg") {}

 protected:
  virtual int8_t getPosition(GPSFix& currentFix) = 0;
  virtual int8_t getTime(uint8_t* msg) = 0;
  virtual int8_t parseTime(GPSFix& currentFix) = 0;
  virtual void defineCommands() = 0;
  virtual void logEngColNames() = 0;

  void clearFix(GPSFix& fix) {
    fix.latDD = 0.0;
    fix.lonDD = 0.0;
    fix.latNMEA.clear();
    fix.lonNMEA.clear();
    mcuRTC.clearTimeStamp(fix.TOF);
    fix.numSats = 0;
    std::memset(fix.msg, 0, sizeof fix.msg);
  }

  mcuRealTimeClock mcuRTC;
  Logger logger;
  const std::string engColNames;
};
