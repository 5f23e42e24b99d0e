// What the card and configuration-file fuzz targets share: a sparse card
// image decoded from the fuzz input, a RAM disk holding it behind the file
// system's host driver, and a tree walk that records what the card holds.
//
// Input: total sectors (32 bits, little-endian, clamped), then records of a
// sector number (32 bits) and that sector's 512 bytes; sectors not named
// read as zeros. So a seed from a real mkfs.fat image is a few KB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>

#include "ff.h"
#include "ff_gen_drv.h"
#include "platform/fatfs/fat_layout.h"
#include "sim/card/block_device.h"
#include "sim/card/ram_disk.h"

namespace fuzzcard {

constexpr std::uint32_t kMinSectors = 16;
constexpr std::uint32_t kMaxSectors = 1u << 17;  // 64 MiB: room for a FAT32 volume

inline card::RamDisk decode(const std::uint8_t* data, std::size_t size) {
  std::uint32_t total = size >= 4 ? fat::le::load<std::uint32_t>(data) : kMinSectors;
  if (total < kMinSectors) total = kMinSectors;
  if (total > kMaxSectors) total = kMaxSectors;
  card::RamDisk disk(total);
  for (std::size_t at = 4; at + 4 + 512 <= size; at += 4 + 512) {
    const std::uint32_t s = fat::le::load<std::uint32_t>(data + at);
    if (s < total) disk.poke(s, data + at + 4);
  }
  return disk;
}

// Stops the fuzzer with a message when a property fails.
[[noreturn]] inline void fail(const std::string& why) {
  std::fprintf(stderr, "property failed: %s\n", why.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

// The console of the firmware goes nowhere unless a target captures it.
struct NullBuf : std::streambuf {
  int overflow(int c) override { return c == EOF ? 0 : c; }
};

// Links the host driver once; mounts the volume object on dev (deferred).
inline void mount(FATFS* fs, card::BlockDevice* dev) {
  static bool linked = false;
  if (!linked) {
    char path[4];
    if (FATFS_LinkDriver(card::host_driver(), path) != 0) fail("cannot link the host driver");
    linked = true;
  }
  card::attach(dev);
  f_mount(nullptr, "", 0);
  *fs = FATFS{};
  f_mount(fs, "0:/", 0);
}

struct Tree {
  std::map<std::string, std::string> files;  // path -> content, files that read whole
  std::map<std::string, std::string> dirs;   // path -> names listed, separated by '/'
};

inline bool read_whole(const std::string& path, std::string* out) {
  FIL f;
  if (f_open(&f, path.c_str(), FA_READ) != FR_OK) return false;
  out->clear();
  char buf[512];
  bool ok = true;
  for (;;) {
    UINT br = 0;
    if (f_read(&f, buf, sizeof buf, &br) != FR_OK) {
      ok = false;
      break;
    }
    out->append(buf, br);
    if (br < sizeof buf) break;
  }
  f_close(&f);
  return ok;
}

// Everything the card holds that reads without error, two levels deep (the
// volume allows two open objects).
inline void walk(const std::string& dir, int depth, Tree* t) {
  DIR d;
  if (f_opendir(&d, dir.empty() ? "/" : dir.c_str()) != FR_OK) return;
  std::string names;
  static FILINFO fi;
  bool ok = true;
  for (int n = 0; n < 4096; n++) {
    if (f_readdir(&d, &fi) != FR_OK) {
      ok = false;
      break;
    }
    if (fi.fname[0] == 0) break;
    const std::string p = dir + "/" + fi.fname;
    names += std::string(fi.fname) + "/";
    if (fi.fattrib & AM_DIR) {
      if (depth < 1) walk(p, depth + 1, t);
    } else {
      std::string content;
      if (read_whole(p, &content)) t->files[p] = content;
    }
  }
  f_closedir(&d);
  if (ok) t->dirs[dir.empty() ? "/" : dir] = names;
}

}  // namespace fuzzcard
