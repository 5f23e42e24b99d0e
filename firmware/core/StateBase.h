#pragma once
#include <cstdint>
#include <string>

#include "Logger.h"
#include "MCURealTimeClock.h"
#include "StateNames.h"

// Base of every mission state: the hooks the main cycle calls, with do-nothing
// defaults, and the standard entry and exit records of the engineering log.
class StateBase {
 public:
  StateBase(std::string label, int32_t timeout);

  virtual void doStateEntry();
  virtual void doStateActions();
  virtual StateNames checkEvents();
  virtual StateNames doStateExit(bool timeout);

  const std::string stateID;

 protected:
  void StdStateEntry();
  void StdStateExit(bool timedOut);

  uint32_t stateTimeout;
  const std::string engMsgID;

 private:
  Logger logger;
  mcuRealTimeClock mcuRTC;
};
