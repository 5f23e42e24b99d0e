#pragma once
// A sparse in-memory disk for tests and benchmarks: unwritten sectors read as
// zeros, only written sectors take memory, so copies (snapshots) are cheap.
// Counts transfers and can fail or lose power on request (RamFaults).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "block_device.h"
#include "power_cut.h"

namespace card {

// Every fault of the RAM disk in one configuration, as sim::SdFaults is for
// the simulated card.
struct RamFaults {
  PowerCut power_cut;
  // Every read or write call fails.
  bool fail_reads = false, fail_writes = false;
  // Drive status bits (STA_NOINIT, STA_NODISK, STA_PROTECT).
  uint8_t status = 0;
};

class RamDisk : public BlockDevice {
 public:
  explicit RamDisk(uint32_t sectors) : sectors_(sectors) {}

  uint32_t sectors() const override { return sectors_; }
  bool read(uint32_t sector, uint8_t* buf, uint32_t count) override;
  bool write(uint32_t sector, const uint8_t* buf, uint32_t count) override;
  bool zero_filled() const override { return data_.empty(); }
  uint8_t status() const override { return faults_.status; }

  // Sector transfers seen so far (each sector of a multi-sector call counts).
  uint64_t reads = 0, writes = 0;

  // --- faults (see RamFaults) ---
  const RamFaults& faults() const { return faults_; }
  // A changed power cut is armed here and counts writes from here.
  void set_faults(const RamFaults& f);
  template <typename F>
  void update_faults(F&& change) {
    RamFaults f = faults_;
    change(f);
    set_faults(f);
  }
  // Called once, at the moment of the cut, before the first lost sector; it
  // may throw (card::PowerLost) to stop the writer there. Without a hook the
  // lost writes are reported as done, as a card that lost power mid-session
  // cannot tell its host.
  std::function<void()> on_power_cut;
  bool power_lost() const { return power_.lost(); }
  // Power back: later writes reach the medium again; the cut is disarmed.
  void restore_power();

  // Image file export/import (sparse: only written sectors are stored).
  bool save(const std::string& path) const;
  bool load(const std::string& path);

  // Raw access for tests that build or damage structures by hand.
  void poke(uint32_t sector, const uint8_t* buf512);
  void peek(uint32_t sector, uint8_t* buf512) const;

 private:
  uint32_t sectors_;
  RamFaults faults_;
  PowerSwitch power_;
  std::map<uint32_t, std::array<uint8_t, 512>> data_;
};

}  // namespace card
