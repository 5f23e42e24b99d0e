#pragma once
#include <cstdint>
#include <string>

#include "MCURealTimeClock.h"
#include "ff.h"

// The engineering-log writer. One instance is built from scratch; every
// component that logs keeps its own copy. What concerns the card and the log
// files lives at module level and is shared by all copies.
class Logger {
 public:
  enum colNamesBlockNum : uint16_t { firstCols = 0, ctd1, bcyEngine, gpsMock, numColNameBlocks };

  static Logger& getInstance();
  Logger(const Logger&) = default;
  ~Logger() = default;

  FRESULT writeLineEng(std::string cmnt, int8_t bt, int8_t debug);
  uint8_t initFatFs();
  FRESULT openFiles();
  FRESULT getDir(char* path);
  // getDir with the capacity of the path buffer: the walk ends with
  // FR_INVALID_NAME instead of writing past it.
  FRESULT getDir(char* path, size_t pathCapacity);
  FRESULT readConfigFile();
  void regEngColNames(colNamesBlockNum blockNum, std::string colNamesBlock);
  void closeFiles();
  FRESULT cdProfilesDir();

 private:
  // The tests reach the spacers, which no operation writes out, and
  // formatDrive, which nothing calls yet.
  friend class LoggerTestPeer;

  Logger();
  void createEngHeader();
  FRESULT writeEngHeader();
  void createEngBlockSpacers();
  bool checkFiles();
  FRESULT formatDrive();

  mcuRealTimeClock mcuRTC;
  int8_t btThreshold;
  int8_t debugThreshold;
  char SDPath[4];
  std::string engBlockSpacer[numColNameBlocks];
  std::string engColNames;
};
