#pragma once
// Host block devices of 512-byte sectors for the FAT file system and the
// formatter, and the glue that presents one of them as a disk driver.
#include <cstdint>

#include "ff_gen_drv.h"

namespace card {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual uint32_t sectors() const = 0;
  // Whole sectors; false on failure.
  virtual bool read(uint32_t sector, uint8_t* buf, uint32_t count) = 0;
  virtual bool write(uint32_t sector, const uint8_t* buf, uint32_t count) = 0;
  // True when every sector not yet written reads as zeros (a fresh sparse
  // image), so the formatter can skip writing zeros.
  virtual bool zero_filled() const { return false; }
  // Drive status bits (STA_NOINIT, STA_PROTECT) reported to the file system.
  virtual uint8_t status() const { return 0; }
};

// Makes dev the device behind host_driver(). The driver table has no context
// pointer, so one device at a time is served; nullptr detaches.
void attach(BlockDevice* dev);
BlockDevice* attached();
// A driver for FATFS_LinkDriver that forwards to the attached device.
const Diskio_drvTypeDef* host_driver();

}  // namespace card
