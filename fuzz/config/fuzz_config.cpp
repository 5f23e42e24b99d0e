// Arbitrary bytes as /config.txt through readConfigFile: NULs, lone carriage
// returns, very long lines, no final line feed. Property: the echo is the
// file cut as the line reader cuts it (63 bytes, or through a line feed),
// each piece printed as a C string, and the result is FR_OK.
#include <sstream>

#include "Logger.h"
#include "fuzz/card/fuzz_volume.h"
#include "sim/card/format.h"

namespace {

card::RamDisk& blank() {
  static card::RamDisk disk = [] {
    card::RamDisk d(2048);  // 1 MiB, FAT12
    std::string err;
    if (!card::format(d, card::FormatOptions{}, {}, &err)) fuzzcard::fail("format: " + err);
    return d;
  }();
  return disk;
}

std::string expectedEcho(const std::uint8_t* data, std::size_t size) {
  std::string out = " readConfigFile File opened /config.txt ... ";
  std::size_t at = 0;
  while (at < size) {
    std::size_t n = 0;
    while (n < 63 && at + n < size) {
      if (data[at + ++n - 1] == '\n') break;
    }
    const std::string piece(reinterpret_cast<const char*>(data + at), n);
    out += "configFile line: " + piece.substr(0, piece.find('\0')) + "\n";
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return -1;
  card::RamDisk disk = blank();
  static FATFS fs;
  fuzzcard::mount(&fs, &disk);
  FIL f;
  UINT bw = 0;
  if (f_open(&f, "/config.txt", FA_CREATE_ALWAYS | FA_WRITE) != FR_OK || f_write(&f, data, static_cast<UINT>(size), &bw) != FR_OK ||
      f_close(&f) != FR_OK || bw != size)
    fuzzcard::fail("cannot write /config.txt");

  std::ostringstream console;
  auto* old = std::cout.rdbuf(console.rdbuf());
  const FRESULT res = Logger::getInstance().readConfigFile();
  std::cout.rdbuf(old);
  if (res != FR_OK) fuzzcard::fail("readConfigFile returned " + std::to_string(res));
  if (console.str() != expectedEcho(data, size)) fuzzcard::fail("the echo is not the file as read");
  fuzzcard::mount(&fs, nullptr);
  return 0;
}
