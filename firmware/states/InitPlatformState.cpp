#include "InitPlatformState.h"

#include <algorithm>
#include <cstring>
#include <iostream>

GPS1 gps1 = GPS1::getInstance();
CTD1 ctd1 = CTD1::getInstance();

namespace {

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint8_t twoDigits8(const uint8_t* p) { return static_cast<uint8_t>(10 * (p[0] - '0') + (p[1] - '0')); }
uint16_t twoDigits16(const uint8_t* p) { return static_cast<uint16_t>(10 * (p[0] - '0') + (p[1] - '0')); }

}  // namespace

// A garbled line or a sentence the receiver sent on its own must not put a
// wrong time, or a month outside the calendar, on the clock.
bool isValidTimeReply(const uint8_t* msg, size_t len) {
  static const char header[] = "$PUBX,04,";
  if (len < 25 || std::memcmp(msg, header, sizeof header - 1) != 0) return false;
  for (size_t i = 9; i <= 14; ++i)
    if (!isDigit(msg[i])) return false;
  for (size_t i = 19; i <= 24; ++i)
    if (!isDigit(msg[i])) return false;
  const uint8_t* star = static_cast<const uint8_t*>(std::memchr(msg, '*', len));
  if (star != nullptr) {
    const size_t at = static_cast<size_t>(star - msg);
    if (at + 2 >= len || hexValue(star[1]) < 0 || hexValue(star[2]) < 0) return false;
    uint8_t sum = 0;
    for (size_t i = 1; i < at; ++i) sum ^= msg[i];
    if (sum != hexValue(star[1]) * 16 + hexValue(star[2])) return false;
  }
  const int hour = twoDigits8(msg + 9), minute = twoDigits8(msg + 11), second = twoDigits8(msg + 13);
  const int day = twoDigits8(msg + 19), month = twoDigits8(msg + 21);
  return hour <= 23 && minute <= 59 && second <= 60 && day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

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
  const size_t len = static_cast<size_t>(std::find(timeMsg, timeMsg + sizeof timeMsg, 0) - timeMsg);
  std::cout << "gps1.getTime msg: ";
  std::cout.write(reinterpret_cast<const char*>(timeMsg), static_cast<std::streamsize>(len));
  std::cout << std::endl;
  if (!isValidTimeReply(timeMsg, len)) {
    // The next call of getTime starts a fresh request.
    std::cout << "**Error: invalid GNSS time reply, requesting again" << std::endl;
    return;
  }
  mcuDateTime.hour = twoDigits8(timeMsg + 9);
  mcuDateTime.minute = twoDigits8(timeMsg + 11);
  mcuDateTime.second = twoDigits8(timeMsg + 13);
  mcuDateTime.date = twoDigits8(timeMsg + 19);
  mcuDateTime.month = twoDigits8(timeMsg + 21);
  mcuDateTime.year = static_cast<uint16_t>(2000 + twoDigits16(timeMsg + 23));
  // Hundredths of the reply, as milliseconds, for the clock's difference report.
  mcuDateTime.milliSecond =
      (isDigit(timeMsg[16]) && isDigit(timeMsg[17])) ? static_cast<uint16_t>(twoDigits16(timeMsg + 16) * 10) : 0;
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
