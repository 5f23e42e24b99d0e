#pragma once
// Helpers shared by the file-system tests: an in-memory card bound to the
// file system, and the PC tools (fsck.fat, mtools) that judge our images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ff.h"
#include "ff_gen_drv.h"
#include "sim/card/format.h"
#include "sim/card/ram_disk.h"

namespace fattest {

// Runs a shell command; returns its exit status and fills *out with stdout+stderr.
inline int run(const std::string& cmd, std::string* out = nullptr) {
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  size_t a = 0;
  while (a < s.size()) {
    size_t b = s.find('\n', a);
    if (b == std::string::npos) b = s.size();
    v.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  return v;
}

// fsck.fat -n on an image: the lines beyond the version banner and the
// "N files, X/Y clusters" summary, i.e. everything it found to report.
inline std::vector<std::string> fsck_findings(const std::string& image, std::string* all = nullptr) {
  std::string out;
  run("fsck.fat -n '" + image + "'", &out);
  if (all) *all = out;
  std::vector<std::string> extra;
  for (const auto& l : lines(out)) {
    if (l.rfind("fsck.fat ", 0) == 0) continue;
    if (l.find(" files, ") != std::string::npos && l.find(" clusters") != std::string::npos) continue;
    if (l.empty()) continue;
    extra.push_back(l);
  }
  return extra;
}

// A unique scratch path under the test's temporary directory.
inline std::string temp_path(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = base ? base : "/tmp";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = info ? std::string(info->test_suite_name()) + "." + info->name() : "x";
  for (auto& c : tag)
    if (c == '/' ) c = '_';
  return dir + "/fattest_" + std::to_string(getpid()) + "_" + tag + "_" + name;
}

// A scratch file of a test, removed when it ends.
struct Scratch {
  explicit Scratch(const std::string& name) : path(temp_path(name)) {}
  ~Scratch() { std::remove(path.c_str()); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path;
};

// A word for the shell, quoted.
inline std::string sh_arg(const std::string& s) { return "'" + s + "'"; }

// A RAM card linked as drive 0 with our file system registered on it.
class Card {
 public:
  explicit Card(uint32_t sectors) : disk(sectors) { card::attach(&disk); }
  ~Card() {
    f_mount(nullptr, "", 0);
    char path[4] = "0:/";
    FATFS_UnLinkDriver(path);
    card::attach(nullptr);
  }
  bool format(const card::FormatOptions& o, const std::vector<card::RootFile>& files = {}) {
    std::string err;
    bool ok = card::format(disk, o, files, &err);
    if (!ok) ADD_FAILURE() << "format: " << err;
    return ok;
  }
  // Links the driver and registers the volume (deferred mount).
  void attach() {
    char path[4];
    if (FATFS_GetAttachedDriversNbr() == 0) {
      ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);
    }
    ASSERT_EQ(f_mount(&fs, "0:/", 0), FR_OK);
  }
  // A fresh FATFS object, as after a reset.
  void remount() {
    f_mount(nullptr, "", 0);
    fs = FATFS{};
    ASSERT_EQ(f_mount(&fs, "0:/", 0), FR_OK);
  }
  card::RamDisk disk;
  FATFS fs{};
};

inline FRESULT write_file(const char* path, const std::string& data, BYTE mode = FA_CREATE_ALWAYS | FA_WRITE) {
  FIL f;
  FRESULT r = f_open(&f, path, mode);
  if (r != FR_OK) return r;
  UINT bw = 0;
  r = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
  FRESULT c = f_close(&f);
  if (r != FR_OK) return r;
  if (bw != data.size()) return FR_DENIED;
  return c;
}

inline FRESULT read_file(const char* path, std::string* out) {
  FIL f;
  out->clear();
  FRESULT r = f_open(&f, path, FA_READ);
  if (r != FR_OK) return r;
  char buf[700];
  for (;;) {
    UINT br = 0;
    r = f_read(&f, buf, sizeof buf, &br);
    if (r != FR_OK) break;
    out->append(buf, br);
    if (br < sizeof buf) break;
  }
  FRESULT c = f_close(&f);
  return r != FR_OK ? r : c;
}

// The names f_readdir gives for a directory, in order.
inline std::vector<std::string> list_dir(const char* path, FRESULT* res = nullptr) {
  std::vector<std::string> names;
  DIR d;
  FRESULT r = f_opendir(&d, path);
  if (r == FR_OK) {
    static FILINFO fi;
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    f_closedir(&d);
  }
  if (res) *res = r;
  return names;
}

}  // namespace fattest
