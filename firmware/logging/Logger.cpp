// Engineering-log writer. (Being completed: file operations below are
// placeholders until the log set-up lands.)
#include "Logger.h"

#include <iostream>

std::string engBlockNames[Logger::numColNameBlocks] = {"$\tDate\tTime\tState\tComment", "", "", ""};
static uint8_t numTokensInBlock[Logger::numColNameBlocks] = {0, 0, 0, 0};

Logger& Logger::getInstance() {
  static Logger instance;
  return instance;
}

Logger::Logger() : mcuRTC(mcuRealTimeClock::getInstance()), SDPath() {
  btThreshold = -1;
  debugThreshold = -1;
  for (auto& s : engBlockSpacer) s.clear();
  engColNames.clear();
  std::cout << "Logger constructor" << std::endl;
  numTokensInBlock[firstCols] = 4;
}

FRESULT Logger::writeLineEng(std::string cmnt, int8_t bt, int8_t debug) {
  (void)cmnt;
  (void)bt;
  (void)debug;
  return FR_NOT_ENABLED;
}
uint8_t Logger::initFatFs() { return 255; }
FRESULT Logger::openFiles() { return FR_NOT_ENABLED; }
FRESULT Logger::getDir(char* path) { return getDir(path, 0); }
FRESULT Logger::getDir(char* path, size_t pathCapacity) {
  (void)path;
  (void)pathCapacity;
  return FR_NOT_ENABLED;
}
FRESULT Logger::readConfigFile() { return FR_NOT_ENABLED; }
void Logger::regEngColNames(colNamesBlockNum blockNum, std::string colNamesBlock) {
  (void)blockNum;
  (void)colNamesBlock;
}
void Logger::closeFiles() {}
FRESULT Logger::cdProfilesDir() { return FR_NOT_ENABLED; }
void Logger::createEngHeader() {}
FRESULT Logger::writeEngHeader() { return FR_NOT_ENABLED; }
void Logger::createEngBlockSpacers() {}
bool Logger::checkFiles() { return true; }
FRESULT Logger::formatDrive() { return FR_NOT_ENABLED; }
