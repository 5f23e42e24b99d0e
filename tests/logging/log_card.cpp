#include "log_card.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/card/format.h"
#include "sim/card/image_file.h"
#include "sim/core/mcu.h"
#include "sim/periph/sdcard.h"
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

namespace logtest {

namespace {

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a shell command; its standard output, and its status in *status.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

void mustRun(const std::string& cmd) {
  int status = 0;
  const std::string out = run(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

std::string cardDir() {
  const char* bin = std::getenv("FLOAT_BINARY_DIR");
  std::filesystem::path dir = bin ? std::filesystem::path(bin) / "tests" / "logging" / "cards"
                                  : std::filesystem::temp_directory_path() / "float-logging-cards";
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string testImageName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + ".img";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

}  // namespace

mcuRealTimeClock::DateTimeStruct dateTime(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi,
                                          uint8_t s) {
  mcuRealTimeClock::DateTimeStruct r;
  r.year = y;
  r.month = mo;
  r.date = d;
  r.hour = h;
  r.minute = mi;
  r.second = s;
  return r;
}

LogCard::LogCard() : log(Logger::getInstance()) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  image = cardDir() + "/" + testImageName();
}

LogCard::~LogCard() {
  sim::sdcard().detach();
  std::remove(image.c_str());
}

void LogCard::cardWith(const std::vector<std::string>& dirs, const std::vector<CardFile>& files,
                       uint64_t sectors) {
  {
    card::ImageFile dev;
    ASSERT_TRUE(dev.create(image, sectors * sim::SdCard::kSectorSize));
    std::string error;
    ASSERT_TRUE(card::format(dev, card::FormatOptions{}, {}, &error)) << error;
  }
  for (const auto& d : dirs) mustRun("mmd -i " + shellQuoted(image) + " " + shellQuoted("::" + d));
  for (const auto& f : files) {
    const std::string src = image + ".src";
    {
      std::ofstream out(src, std::ios::binary);
      out << f.content;
    }
    mustRun("mcopy -i " + shellQuoted(image) + " " + shellQuoted(src) + " " + shellQuoted("::" + f.path));
    std::remove(src.c_str());
  }
  ASSERT_TRUE(sim::sdcard().attach_image(image));
  sim::sdcard().set_present(true);
}

void LogCard::shell(const std::string& cmd) const { mustRun("IMG=" + shellQuoted(image) + "; " + cmd); }

void LogCard::insertImage() {
  ASSERT_TRUE(sim::sdcard().attach_image(image));
  sim::sdcard().set_present(true);
}

void LogCard::simulatorCard(const std::string& config) {
  std::string error;
  ASSERT_TRUE(card::create_image(image, 1ull << 30, config, &error)) << error;
  ASSERT_TRUE(sim::sdcard().attach_image(image));
  sim::sdcard().set_present(true);
}

void LogCard::boot() {
  HAL_Init();
  BSP_SD_Init(0);
}

void LogCard::setClock(const mcuRealTimeClock::DateTimeStruct& t) {
  console([&] { mcuRealTimeClock::getInstance().setTime(t); });
}

void LogCard::bootRegistered() {
  boot();
  ASSERT_EQ(log.initFatFs(), 0);
  setClock(dateTime(2021, 3, 5, 14, 22, 33));
}

void LogCard::bootWithLog() {
  bootRegistered();
  FRESULT res = FR_OK;
  console([&] { res = log.openFiles(); });
  ASSERT_EQ(res, FR_OK);
}

std::string LogCard::onCard(const std::string& path, bool* exists) const {
  int status = 0;
  const std::string out = run("mtype -i " + shellQuoted(image) + " " + shellQuoted("::" + path) + " 2>/dev/null", &status);
  if (exists) *exists = status == 0;
  return status == 0 ? out : std::string();
}

std::vector<std::string> LogCard::namesOnCard(const std::string& dir) const {
  // -b prints one full path per line, in directory order.
  const std::string out = run("mdir -i " + shellQuoted(image) + " -b " + shellQuoted("::" + dir) + " 2>/dev/null");
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '/') line.pop_back();  // a directory
    const auto slash = line.find_last_of('/');
    if (!line.empty()) names.push_back(slash == std::string::npos ? line : line.substr(slash + 1));
  }
  return names;
}

uint64_t LogCard::fillCard(const char* path) {
  FIL f;
  EXPECT_EQ(f_open(&f, path, FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
  static const std::string chunk(64 * 1024, 'f');
  uint64_t total = 0;
  for (;;) {
    UINT written = 0;
    const FRESULT res = f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &written);
    EXPECT_EQ(res, FR_OK);
    total += written;
    if (res != FR_OK || written < chunk.size()) break;
  }
  EXPECT_EQ(f_close(&f), FR_OK);
  return total;
}

}  // namespace logtest
