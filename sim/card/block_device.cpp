/*
 * Adapts a single attached BlockDevice to the FatFs diskio driver table. attach stores a global
 * pointer, and the five callbacks in kHostDriver forward to it. Only unit 0 exists. For any other
 * unit, or with no device attached, status reports not-initialised and no-disk and the other calls
 * return not-ready. Sector ranges and write protection are checked here before the device is
 * asked.
 */
#include "block_device.h"

namespace card {
namespace {

BlockDevice* g_dev = nullptr;

DSTATUS dev_status(BYTE lun) {
  // Both flags are set together for a missing device or unit.
  if (lun != 0 || g_dev == nullptr) return STA_NOINIT | STA_NODISK;
  return g_dev->status();
}

// Initialisation does no work of its own and just reports the current status.
DSTATUS dev_init(BYTE lun) { return dev_status(lun); }

DRESULT dev_read(BYTE lun, BYTE* buf, LBA_t sector, UINT count) {
  if (lun != 0 || g_dev == nullptr) return RES_NOTRDY;
  // The sum is widened to 64 bits so it cannot wrap. With 1000 sectors, sector 999 and count 2
  // reach 1001 and are refused, while a range ending exactly at the last sector passes.
  if (static_cast<uint64_t>(sector) + count > g_dev->sectors()) return RES_PARERR;
  return g_dev->read(sector, buf, count) ? RES_OK : RES_ERROR;
}

DRESULT dev_write(BYTE lun, const BYTE* buf, LBA_t sector, UINT count) {
  if (lun != 0 || g_dev == nullptr) return RES_NOTRDY;
  // Write protection is checked before the range, so a protected device reports RES_WRPRT even for
  // an out-of-range write.
  if (g_dev->status() & STA_PROTECT) return RES_WRPRT;
  if (static_cast<uint64_t>(sector) + count > g_dev->sectors()) return RES_PARERR;
  return g_dev->write(sector, buf, count) ? RES_OK : RES_ERROR;
}

DRESULT dev_ioctl(BYTE lun, BYTE cmd, void* buf) {
  if (lun != 0 || g_dev == nullptr) return RES_NOTRDY;
  switch (cmd) {
    // Sync succeeds without calling the device.
    case CTRL_SYNC:
      return RES_OK;
    case GET_SECTOR_COUNT:
      *static_cast<DWORD*>(buf) = g_dev->sectors();
      return RES_OK;
    // The sector size is fixed at 512 bytes whatever the device is.
    case GET_SECTOR_SIZE:
      *static_cast<WORD*>(buf) = 512;
      return RES_OK;
    // The erase block size is reported as one sector.
    case GET_BLOCK_SIZE:
      *static_cast<DWORD*>(buf) = 1;
      return RES_OK;
    default:
      // Any other command is refused as a parameter error.
      return RES_PARERR;
  }
}

// The callbacks are in the table's field order: init, status, read, write, ioctl.
const Diskio_drvTypeDef kHostDriver = {dev_init, dev_status, dev_read, dev_write, dev_ioctl};

}  // namespace

// Replaces any earlier device, and attaching nullptr detaches.
void attach(BlockDevice* dev) { g_dev = dev; }
BlockDevice* attached() { return g_dev; }
const Diskio_drvTypeDef* host_driver() { return &kHostDriver; }

}  // namespace card
