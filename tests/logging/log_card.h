// A powered board with a card formatted by the simulation's formatter in the
// slot (or an empty slot), the console captured, and the card's bytes read
// back with mtools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Logger.h"
#include "MCURealTimeClock.h"
#include "ff.h"

// Module state of the log writer, shared by every copy.
extern TCHAR ProfileFilesDirName[32];
extern TCHAR engFileName[16];
extern uint16_t profileNum;
extern FATFS SDFatFs;
extern FIL EngFile;

// Reaches what nothing in the firmware reads or calls yet.
class LoggerTestPeer {
 public:
  static const std::string& header(const Logger& l) { return l.engColNames; }
  static const std::string& spacer(const Logger& l, int block) { return l.engBlockSpacer[block]; }
  static FRESULT formatDrive(Logger& l) { return l.formatDrive(); }
};

namespace logtest {

// Runs f with the console captured and returns what it printed.
template <typename F>
std::string console(F&& f) {
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  try {
    f();
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return out.str();
}

// The header of the log file with the default block names.
inline const std::string kHeader = "$\tDate\tTime\tState\tComment\t\t\t\t";
// Where the clock stands in most tests, and the directory it names.
inline const char* const kRunDir = "/2021Mar05T142233";

mcuRealTimeClock::DateTimeStruct dateTime(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi,
                                          uint8_t s);

struct CardFile {
  std::string path;  // absolute on the card, e.g. "/config.txt"
  std::string content;
};

// Public throughout: table cases set the card up through it.
class LogCard : public ::testing::Test {
 public:
  LogCard();
  ~LogCard() override;

  // A freshly formatted card of that many sectors in the slot at power-on,
  // holding these directories (made in order) and files.
  void cardWith(const std::vector<std::string>& dirs = {}, const std::vector<CardFile>& files = {},
                uint64_t sectors = 16384);
  // A shell command on the test's files that must succeed ($IMG names the image).
  void shell(const std::string& cmd) const;
  // The image as it is, put in the slot at power-on.
  void insertImage();
  // The card image the simulator runs on (FAT32, 1 GiB) with its /config.txt.
  void simulatorCard(const std::string& config);
  // The tick and the card's interface, as the board start-up leaves them.
  void boot();
  // boot(), the volume registered and the clock set to 5 March 2021 14:22:33.
  void bootRegistered();
  // bootRegistered() and a successful openFiles.
  void bootWithLog();
  // Sets the clock through the firmware (its report is not kept).
  void setClock(const mcuRealTimeClock::DateTimeStruct& t);

  // Bytes of a file on the card as mtools reads them ("" and false when
  // missing); a path like "/2021Mar05T142233/MXQ001.000".
  std::string onCard(const std::string& path, bool* exists = nullptr) const;
  // Names in a directory of the card, in directory order.
  std::vector<std::string> namesOnCard(const std::string& dir) const;

  // Fills the card's free space with a file written through the file system;
  // returns the bytes written.
  uint64_t fillCard(const char* path);
  uint32_t clusterBytes() const { return SDFatFs.csize * 512u; }

  Logger log;  // the copy a state would hold
  std::string image;
};

}  // namespace logtest
