// A freshly powered board with the SD slot, for the SD tests: the HAL and
// its tick running, the card (or an empty slot) set up before the board
// support starts it, as the simulator does before the firmware runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sd_diskio.h"
#include "sim/core/mcu.h"
#include "sim/periph/sdcard.h"
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

namespace sdtest {

constexpr std::uint32_t kSector = 512;
constexpr std::uint64_t kCardSectors = 64 * 1024;  // a 32 MiB card

// A sector whose bytes name it, so a misplaced sector shows.
inline std::vector<std::uint8_t> pattern(std::uint32_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(count) * kSector);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + i / kSector);
  return v;
}

inline std::vector<std::uint8_t> medium(std::uint64_t lba, std::uint32_t count = 1) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(count) * kSector);
  sim::sdcard().peek(lba, v.data(), count);
  return v;
}

class SdBoard : public ::testing::Test {
 protected:
  sim::SdCard& card = sim::sdcard();

  // Start-up as the firmware's bring-up does it: HAL and tick, then the slot.
  void bringUp(bool withCard = true, bool detectInterrupt = true) {
    if (withCard && !card.has_medium()) card.attach_memory(kCardSectors);
    HAL_Init();
    initResult = BSP_SD_Init(0);
    if (detectInterrupt) BSP_SD_DetectITConfig(0);
  }

  DSTATUS initialize() { return SD_Driver.disk_initialize(0); }
  DRESULT read(std::uint8_t* buf, LBA_t sector, UINT count) {
    return SD_Driver.disk_read(0, buf, sector, count);
  }
  DRESULT write(const std::uint8_t* buf, LBA_t sector, UINT count) {
    return SD_Driver.disk_write(0, buf, sector, count);
  }

  sim::Nanos now() const { return sim::mcu().now(); }

  int32_t initResult = 1;
};

}  // namespace sdtest
