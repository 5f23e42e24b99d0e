#pragma once
#include <cstdint>
#include <string>

#include "CTD1.h"
#include "GPS1.h"
#include "Logger.h"
#include "MCURealTimeClock.h"
#include "StateBase.h"

// The instruments this state drives, built before main runs.
extern GPS1 gps1;
extern CTD1 ctd1;

// First mission state: sets the clock from the GNSS receiver, makes the log
// directory and file, lists the card and reads the configuration file, one
// action per cycle, then hands over to recovery.
class InitPlatformState : public StateBase {
 public:
  enum Actions : uint8_t { synchTime = 0, openLoggerFiles, readConfigFile, lastAction };

  InitPlatformState(std::string stateid, int32_t timeout);

  void doStateEntry() override;
  void doStateActions() override;
  StateNames checkEvents() override;
  StateNames doStateExit(bool timeout) override;

  // Room for the deepest path the directory listing builds from "/": with
  // two open directories at most it reaches three levels below the root.
  static const size_t dirPathRoom = 1 + 3 * (1 + 255) + 1;

 private:
  void doSynchTime();
  void doOpenLoggerFiles();
  void doReadConfigFile();

  mcuRealTimeClock mcuRTC;
  Actions currentAction;
  Actions nextAction;
  StateNames nextState;
  Logger logger;
  mcuRealTimeClock::DateTimeStruct mcuDateTime;
};
