#include "InitPlatformState.h"

#include <cstring>
#include <iostream>

#include "Pubx.h"

GPS1 gps1 = GPS1::getInstance();
CTD1 ctd1 = CTD1::getInstance();

InitPlatformState::InitPlatformState(std::string stateid, int32_t timeout)
    : StateBase(stateid, timeout),
      mcuRTC(mcuRealTimeClock::getInstance()),
      currentAction(synchTime),
      nextAction(synchTime),
      nextState(initPlatform),
      logger(Logger::getInstance()),
      mcuDateTime() {
  std::cout << "\r\nInitPlatform constructor, state ID: " << stateid << ", timeout = " << timeout << std::endl;
}

void InitPlatformState::doStateEntry() {
  StdStateEntry();
  gps1.initGPS_UART();
  ctd1.initCTD_UART();
  logger.initFatFs();
  currentAction = synchTime;
}

void InitPlatformState::doStateActions() {
  switch (currentAction) {
    case synchTime:
      doSynchTime();
      break;
    case openLoggerFiles:
      doOpenLoggerFiles();
      break;
    case readConfigFile:
      doReadConfigFile();
      break;
    case lastAction:
      std::cout << "**Error: Should never get to InitPlatform lastAction" << std::endl;
      break;
    default:
      std::cout << "**Error: InitPlatform unhandled action" << std::endl;
      break;
  }
  currentAction = nextAction;
}

void InitPlatformState::doSynchTime() {
  uint8_t timeMsg[128] = {};
  if (gps1.getTime(timeMsg) <= 0) return;
  const size_t len = pubx::textLength(timeMsg, sizeof timeMsg);
  std::cout << "gps1.getTime msg: ";
  std::cout.write(reinterpret_cast<const char*>(timeMsg), static_cast<std::streamsize>(len));
  std::cout << std::endl;
  // A garbled line, a sentence the receiver sent on its own or a time the
  // RTC cannot hold must not reach the clock.
  if (!pubx::readTime(timeMsg, pubx::lineLength(timeMsg, sizeof timeMsg), mcuDateTime)) {
    // The next call of getTime starts a fresh request.
    std::cout << "**Error: invalid GNSS time reply, requesting again" << std::endl;
    return;
  }
  mcuRTC.setTime(mcuDateTime);
  nextAction = openLoggerFiles;
}

void InitPlatformState::doOpenLoggerFiles() {
  std::cout << "InitPlatform action: openLogFiles" << std::endl;
  if (logger.openFiles() != FR_OK) {
    std::cout << "**ERROR: opening log files" << std::endl;
  }
  std::cout << "Getting directory structure" << std::endl;
  char dirPath[dirPathRoom] = "/";
  logger.getDir(dirPath, sizeof dirPath);
  std::cout << std::endl;
  nextAction = readConfigFile;
}

void InitPlatformState::doReadConfigFile() {
  std::cout << "InitPlatform action: readConfigFile" << std::endl;
  if (logger.readConfigFile() != FR_OK) {
    std::cout << "**ERROR: reading config file" << std::endl;
  }
  nextAction = lastAction;
}

StateNames InitPlatformState::checkEvents() {
  if (currentAction == lastAction) {
    std::cout << "\r\nInitPlatform at last action, moving to RecoveryState" << std::endl;
    return recovery;
  }
  return initPlatform;
}

StateNames InitPlatformState::doStateExit(bool timeout) {
  std::cout << "InitPlatformState running doStateExit()" << std::endl;
  StdStateExit(timeout);
  return initPlatform;
}
