// Mutated card images through what a run does with the card: mount, list the
// tree (getDir), read /config.txt (readConfigFile), make the log
// (openFiles) and append records (writeLineEng). Properties: every call
// returns (a hang is the fuzzer's timeout); a record whose write returned
// FR_OK is in the log after a remount; nothing that read whole before the run,
// other than the log, reads differently after it.
#include "Logger.h"
#include "fuzz/card/fuzz_volume.h"

extern TCHAR ProfileFilesDirName[32];
extern TCHAR engFileName[16];

namespace {
fuzzcard::NullBuf nullBuf;
}

// FUZZ_CONSOLE=1 keeps the firmware's console, to see what an input does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("FUZZ_CONSOLE") == nullptr) std::cout.rdbuf(&nullBuf);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  card::RamDisk disk = fuzzcard::decode(data, size);
  static FATFS fs;
  fuzzcard::Tree before;
  fuzzcard::mount(&fs, &disk);
  fuzzcard::walk("", 0, &before);

  fuzzcard::mount(&fs, &disk);
  Logger log = Logger::getInstance();
  ProfileFilesDirName[0] = 0;
  engFileName[0] = 0;
  const bool logged = log.openFiles() == FR_OK;
  char path[256] = "/";
  log.getDir(path, sizeof path);
  log.readConfigFile();
  std::string written;
  if (logged) {
    for (const char* rec : {"$stmch\t2000-01-01\t00:00:00\tfirst\r\n", "$stmch\t2000-01-01\t00:00:01\tsecond\r\n"}) {
      if (log.writeLineEng(rec, 0, 0) == FR_OK) written += rec;
    }
  }
  const std::string logPath = std::string(ProfileFilesDirName) + "/" + engFileName;

  fuzzcard::mount(&fs, &disk);
  if (!written.empty()) {
    std::string got;
    if (!fuzzcard::read_whole(logPath, &got)) fuzzcard::fail("the log does not read back: " + logPath);
    if (got.size() < written.size() || got.compare(got.size() - written.size(), written.size(), written) != 0)
      fuzzcard::fail("records acknowledged but not in the log " + logPath);
  }
  for (const auto& [p, content] : before.files) {
    if (logged && p == logPath) continue;
    std::string got;
    if (!fuzzcard::read_whole(p, &got) || got != content) fuzzcard::fail("file lost its content: " + p);
  }
  fuzzcard::Tree after;
  fuzzcard::walk("", 0, &after);
  // New entries may take the slots of deleted ones, so the order may change;
  // every name listed before must still be there.
  for (const auto& [d, names] : before.dirs) {
    auto it = after.dirs.find(d);
    if (it == after.dirs.end()) fuzzcard::fail("directory no longer lists: " + d);
    const std::string now = "/" + it->second;
    for (std::size_t a = 0, b; (b = names.find('/', a)) != std::string::npos; a = b + 1)
      if (now.find("/" + names.substr(a, b - a + 1)) == std::string::npos)
        fuzzcard::fail("directory lost an entry: " + d + " " + names.substr(a, b - a));
  }
  fuzzcard::mount(&fs, nullptr);
  return 0;
}
