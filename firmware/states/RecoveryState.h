#pragma once
#include <cstdint>
#include <string>

#include "CTD1.h"
#include "GPS1.h"
#include "Logger.h"
#include "MCURealTimeClock.h"
#include "StateBase.h"
#include "StateVariables.h"

// Recovery: a position from the receiver, then a pressure sample each cycle,
// a second apart, until the float is switched off.
class RecoveryState : public StateBase {
 public:
  enum Actions : uint8_t { getPosition = 0, getPressure, createSBD, sendSBD, lastAction };

  RecoveryState(std::string stateid, int32_t timeout);

  void doStateEntry() override;
  void doStateActions() override;
  StateNames checkEvents() override;
  StateNames doStateExit(bool timeout) override;

 private:
  GPS1 gps1;
  CTD1 ctd1;
  Actions currentAction;
  Actions nextAction;
  StateNames nextState;
  Logger logger;
  mcuRealTimeClock mcuRTC;
  StateVariables SV;
  GPS::GPSFix currentFix;
};
