// Engineering-log writer: the log directory and file of the run, the header,
// the records, the directory listing and the configuration file.
#include "Logger.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "ff_gen_drv.h"
#include "sd_diskio.h"

// Shared by every Logger copy: there is one card and one log file per run.
TCHAR ProfileFilesDirName[32] = {};
TCHAR engFileName[16] = {};
std::string engBlockNames[Logger::numColNameBlocks] = {"$\tDate\tTime\tState\tComment", "", "", ""};
uint8_t numTokensInBlock[Logger::numColNameBlocks] = {0, 0, 0, 0};
uint16_t profileNum = 0;
FATFS SDFatFs;
FIL EngFile;

namespace {

// Room a listing needs below its start path when the caller does not say:
// with two share entries at most two directories below the root are open,
// and the path is extended once more for the open that fails.
constexpr size_t kListingLevels = 3;
constexpr size_t kLevelRoom = 1 + FF_MAX_LFN;  // "/" and a long name

// One entry for all levels of a listing: a FILINFO is too big to keep on
// the stack once per level.
FILINFO dirEntry;

// f_write that counts a short write as a failure: on a full card the file
// system takes what fits and still says FR_OK.
FRESULT writeAll(FIL* file, const std::string& text) {
  UINT written = 0;
  FRESULT res = f_write(file, text.data(), static_cast<UINT>(text.size()), &written);
  if (res == FR_OK && written != text.size()) res = FR_DENIED;
  return res;
}

}  // namespace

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

void Logger::createEngHeader() {
  engColNames.clear();
  for (uint16_t b = firstCols; b < numColNameBlocks; b++) {
    engColNames += engBlockNames[b];
    engColNames += "\t";
  }
}

// The header is a line of its own, so every record that follows starts a
// line of the table.
FRESULT Logger::writeEngHeader() {
  const FRESULT res = writeAll(&EngFile, engColNames + "\r\n");
  if (res != FR_OK) {
    std::cout << "**ERROR: Couldn't log eng column names, return: " << static_cast<int>(res) << std::endl;
  }
  return res;
}

void Logger::createEngBlockSpacers() {
  for (uint16_t blockNum = ctd1; blockNum < numColNameBlocks; blockNum++) {
    engBlockSpacer[blockNum].clear();
    for (uint16_t i = firstCols; i < blockNum; i++) {
      engBlockSpacer[blockNum].append(numTokensInBlock[i], '\t');
      engBlockSpacer[blockNum] += "\t";
    }
  }
}

FRESULT Logger::writeLineEng(std::string cmnt, int8_t bt, int8_t debug) {
  (void)bt;
  FRESULT res = f_chdir(ProfileFilesDirName);
  if (res != FR_OK) {
    std::cout << "**ERROR: in openFiles f_chdir dir: " << ProfileFilesDirName
              << "  f_chmdir return: " << static_cast<int>(res) << std::endl;
    return res;
  }
  std::cout << "Directory changed to: " << ProfileFilesDirName << " ... ";

  res = f_open(&EngFile, engFileName, FA_OPEN_APPEND | FA_WRITE);
  if (res != FR_OK) {
    std::cout << "**ERROR: in writeLineEng f_open fileName: " << engFileName
              << "  f_open return: " << static_cast<int>(res) << std::endl;
    return res;
  }

  const FRESULT writeRes = writeAll(&EngFile, cmnt);
  if (writeRes != FR_OK) {
    std::cout << "**ERROR: in writeLineEng couldn't write eng comment, return: "
              << static_cast<int>(writeRes) << std::endl;
  }

  res = f_close(&EngFile);
  if (res != FR_OK) {
    std::cout << "**ERROR: in writeLineEng f_close: " << static_cast<int>(res) << std::endl;
    return res;
  }

  if (debug >= btThreshold) std::cout << cmnt << std::endl;
  // A record that did not reach the card whole is a failure to log, even
  // when the file closed cleanly.
  return writeRes;
}

uint8_t Logger::initFatFs() {
  const uint8_t linkRes = FATFS_LinkDriver(&SD_Driver, SDPath);
  if (linkRes != 0) {
    std::cout << "**ERROR: Couldn't link FATFS Driver return: " << static_cast<int>(linkRes) << std::endl;
    return 255;
  }
  const FRESULT res = f_mount(&SDFatFs, SDPath, 0);
  if (res != FR_OK) {
    std::cout << "**ERROR: Couldn't mount file system f_mount return: " << static_cast<int>(res) << std::endl;
    return 253;
  }
  return 0;
}

FRESULT Logger::openFiles() {
  f_getcwd(ProfileFilesDirName, sizeof ProfileFilesDirName);
  std::cout << "Current working directory: " << ProfileFilesDirName << std::endl;

  const mcuRealTimeClock::DateTimeStruct now = mcuRTC.getDateTimeNow();
  std::snprintf(ProfileFilesDirName, sizeof ProfileFilesDirName, "/%d%s%02dT%02d%02d%02d", now.year,
                now.monthMMM.c_str(), now.date, now.hour, now.minute, now.second);

  FRESULT res = FR_OK;
  // Later profiles of the run go into the directory the first one made.
  if (profileNum == 0) {
    res = f_mkdir(ProfileFilesDirName);
    if (res != FR_OK) {
      std::cout << "**ERROR: in openFiles f_mkdir dir: " << ProfileFilesDirName
                << "  f_mkmdir return: " << static_cast<int>(res) << std::endl;
      return res;
    }
    std::cout << "Directory created: " << ProfileFilesDirName << " ... ";
  }

  res = f_chdir(ProfileFilesDirName);
  if (res != FR_OK) {
    std::cout << "**ERROR: in openFiles f_chdir dir: " << ProfileFilesDirName
              << "  f_chmdir return: " << static_cast<int>(res) << std::endl;
    return res;
  }
  std::cout << "Directory changed to: " << ProfileFilesDirName << " ... ";

  std::snprintf(engFileName, sizeof engFileName, "MXQ001.%03d", static_cast<int>(profileNum));

  res = f_open(&EngFile, engFileName, FA_OPEN_APPEND | FA_WRITE);
  if (res != FR_OK) {
    std::cout << "**ERROR: in openFiles f_open fileName: " << engFileName
              << "  f_open return: " << static_cast<int>(res) << std::endl;
    return res;
  }
  std::cout << " File opened " << engFileName << " ... ";

  createEngHeader();
  const FRESULT headerRes = writeEngHeader();
  createEngBlockSpacers();

  // Past this point a failure closes the file first: left open it would hold
  // a share entry and lock the log file against every record of the run.
  if (headerRes != FR_OK) {
    std::cout << "**ERROR: in openFiles logEngColNames: " << static_cast<int>(headerRes) << std::endl;
    f_close(&EngFile);
    return headerRes;
  }
  std::cout << "Logged eng column names" << std::endl;

  if (!checkFiles()) {
    std::cout << "**ERROR: openFiles didn't pass file check: " << engFileName << std::endl;
    f_close(&EngFile);
    return FR_DISK_ERR;
  }
  std::cout << " and checkFiles() stub need to be completed" << std::endl;

  res = f_close(&EngFile);
  if (res != FR_OK) {
    std::cout << "**ERROR: in openFiles f_close: " << static_cast<int>(res) << std::endl;
    return res;
  }
  std::cout << "Closed file" << std::endl;

  if (profileNum != 0) std::cout << "TODO Create non .eng files " << std::endl;
  return FR_OK;
}

bool Logger::checkFiles() { return true; }

// Assumes the caller's buffer has the room a listing from this start path can
// need (three levels of "/" and a long name, and the terminator); callers
// that know their capacity use the other overload.
FRESULT Logger::getDir(char* path) {
  return getDir(path, std::strlen(path) + kListingLevels * kLevelRoom + 1);
}

FRESULT Logger::getDir(char* path, size_t pathCapacity) {
  DIR dir;
  FRESULT res = f_opendir(&dir, path);
  if (res != FR_OK) return res;

  for (;;) {
    res = f_readdir(&dir, &dirEntry);
    if (res != FR_OK || dirEntry.fname[0] == 0) break;
    if (dirEntry.fattrib & AM_DIR) {
      const size_t len = std::strlen(path);
      const size_t nameLen = std::strlen(dirEntry.fname);
      if (len + 1 + nameLen + 1 > pathCapacity) {
        res = FR_INVALID_NAME;
        break;
      }
      std::snprintf(&path[len], pathCapacity - len, "/%s", dirEntry.fname);
      res = getDir(path, pathCapacity);
      if (res != FR_OK) break;
      path[len] = 0;
    } else {
      std::cout << path << " " << dirEntry.fname << std::endl;
    }
  }
  f_closedir(&dir);
  return res;
}

FRESULT Logger::readConfigFile() {
  FIL configFile;
  char fileName[12] = "/config.txt";
  char line[64];

  FRESULT res = f_open(&configFile, fileName, FA_READ);
  if (res != FR_OK) {
    std::cout << "**ERROR: in readConfigFile f_open fileName: " << fileName
              << "  f_open return: " << static_cast<int>(res) << std::endl;
    return res;
  }
  std::cout << " readConfigFile File opened " << fileName << " ... ";

  while (f_gets(line, sizeof line, &configFile) != nullptr) {
    if (f_error(&configFile)) {
      std::cout << "Error reading config file" << std::endl;
      break;
    }
    std::cout << "configFile line: " << line << std::endl;
  }

  res = f_close(&configFile);
  if (res != FR_OK) {
    std::cout << "**ERROR: in readConfigFile f_close: " << static_cast<int>(res) << std::endl;
    return res;
  }
  return FR_OK;
}

// Names the columns of one block of the header; the next openFiles writes
// them. The count of separators keeps the spacers of later blocks in step.
void Logger::regEngColNames(colNamesBlockNum blockNum, std::string colNamesBlock) {
  if (blockNum >= numColNameBlocks) return;
  size_t tabs = 0;
  for (char c : colNamesBlock) {
    if (c == '\t') tabs++;
  }
  if (tabs > UINT8_MAX) return;  // a count the spacers cannot hold
  engBlockNames[blockNum] = colNamesBlock;
  numTokensInBlock[blockNum] = static_cast<uint8_t>(tabs);
}

// The log file is closed between operations; this is for a run that must
// leave the card in order whatever state a failure left the file in.
void Logger::closeFiles() {
  const FRESULT res = f_close(&EngFile);
  if (res != FR_OK && res != FR_INVALID_OBJECT) {
    std::cout << "**ERROR: in closeFiles f_close: " << static_cast<int>(res) << std::endl;
  }
}

FRESULT Logger::cdProfilesDir() {
  const FRESULT res = f_chdir(ProfileFilesDirName);
  if (res != FR_OK) {
    std::cout << "**ERROR: in cdProfilesDir f_chdir dir: " << ProfileFilesDirName
              << "  f_chdir return: " << static_cast<int>(res) << std::endl;
  }
  return res;
}

// The firmware has no format operation of the file system: formatting here
// leaves an empty volume by removing every file and directory, depth first.
// Each step reopens the directory it works on, so no directory is open while
// an entry is removed and the depth is bounded by the path room only.
FRESULT Logger::formatDrive() {
  static char path[1 + kListingLevels * kLevelRoom + 1];
  FRESULT res = f_chdir("/");  // the current directory cannot be removed
  if (res != FR_OK) {
    std::cout << "**ERROR: in formatDrive f_chdir: " << static_cast<int>(res) << std::endl;
    return res;
  }
  path[0] = 0;
  for (;;) {
    DIR dir;
    res = f_opendir(&dir, path[0] ? path : "/");
    if (res == FR_OK) res = f_readdir(&dir, &dirEntry);
    f_closedir(&dir);
    if (res != FR_OK) break;

    const size_t len = std::strlen(path);
    if (dirEntry.fname[0] == 0) {
      if (len == 0) break;  // the root is empty: done
      // This directory is empty now: remove it and go on in its parent.
      res = f_unlink(path);
      if (res != FR_OK) break;
      *std::strrchr(path, '/') = 0;
      continue;
    }

    if (len + 1 + std::strlen(dirEntry.fname) + 1 > sizeof path) {
      res = FR_INVALID_NAME;
      break;
    }
    std::snprintf(&path[len], sizeof path - len, "/%s", dirEntry.fname);
    res = f_unlink(path);
    if (res == FR_DENIED && (dirEntry.fattrib & AM_DIR)) continue;  // not empty: go in
    if (res != FR_OK) break;
    path[len] = 0;
  }
  if (res != FR_OK) {
    std::cout << "**ERROR: in formatDrive path: " << path << "  return: " << static_cast<int>(res) << std::endl;
    return res;
  }
  std::cout << "Drive formatted" << std::endl;
  return FR_OK;
}
