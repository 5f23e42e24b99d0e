#pragma once
// A sparse in-memory disk for tests and benchmarks: unwritten sectors read as
// zeros, only written sectors take memory, so copies (snapshots) are cheap.
// Counts transfers and can fail or lose power on request.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "block_device.h"

namespace card {

class RamDisk : public BlockDevice {
 public:
  explicit RamDisk(uint32_t sectors) : sectors_(sectors) {}

  uint32_t sectors() const override { return sectors_; }
  bool read(uint32_t sector, uint8_t* buf, uint32_t count) override;
  bool write(uint32_t sector, const uint8_t* buf, uint32_t count) override;
  bool zero_filled() const override { return data_.empty(); }
  uint8_t status() const override { return status_; }

  // Sector transfers seen so far (each sector of a multi-sector call counts).
  uint64_t reads = 0, writes = 0;
  // Power cut: from now on, writes after the first n sectors are dropped
  // (reported as success: the card lost power mid-session). 0 disables.
  void power_cut_after(uint64_t n) {
    cut_after_writes_ = n;
    accepted_ = 0;
    cut_ = 0;
  }
  // True once a write has been dropped.
  bool cut() const { return cut_ > 0; }
  void restore_power() { power_cut_after(0); }
  // Error injection
  bool fail_reads = false, fail_writes = false;
  void set_status(uint8_t s) { status_ = s; }

  // Image file export/import (sparse: only written sectors are stored).
  bool save(const std::string& path) const;
  bool load(const std::string& path);

  // Raw access for tests that build or damage structures by hand.
  void poke(uint32_t sector, const uint8_t* buf512);
  void peek(uint32_t sector, uint8_t* buf512) const;

 private:
  uint32_t sectors_;
  uint8_t status_ = 0;
  uint64_t cut_after_writes_ = 0;
  uint64_t cut_ = 0;
  uint64_t accepted_ = 0;
  std::map<uint32_t, std::array<uint8_t, 512>> data_;
};

}  // namespace card
