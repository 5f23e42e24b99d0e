// The SD card disk driver: physical drive 0 of the FAT file system on the
// board's microSD slot. The board start-up has already brought the card up
// (BSP_SD_Init); this driver only checks that it is ready, and moves whole
// 512-byte sectors by DMA, sleeping between polls of the completion flags
// that the SDMMC1 interrupt sets through the board support's callbacks.
#include "sd_diskio.h"

#include <cstdint>
#include <cstring>

#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

namespace {

constexpr BYTE kDrive = 0;
constexpr uint32_t kSlot = 0;
constexpr UINT kSectorSize = 512;
// Ticks a wait lasts before it gives up: the whole range of the 1 ms tick,
// so in practice every wait ends with its event.
constexpr uint32_t kSdTimeout = 0xFFFFFFFFU;

volatile DSTATUS Stat = STA_NOINIT;
// Set from the SDMMC1 interrupt, cleared before each transfer starts.
volatile bool ReadStatus = false;
volatile bool WriteStatus = false;
volatile bool TransferFailed = false;

// The SDMMC's DMA moves words from word-aligned addresses only; a caller's
// buffer that is not aligned goes through this sector, one sector at a time.
alignas(4) BYTE bounce[kSectorSize];

DSTATUS checkStatus() {
  Stat = STA_NOINIT;
  if (BSP_SD_GetCardState(kSlot) == SD_TRANSFER_OK) Stat = static_cast<DSTATUS>(Stat & ~STA_NOINIT);
  return Stat;
}

bool timedOut(uint32_t start) { return HAL_GetTick() - start >= kSdTimeout; }

// Until the completion callback has run; false when the transfer failed or
// the wait gave up.
bool waitForCompletion(const volatile bool& done) {
  const uint32_t start = HAL_GetTick();
  while (!done) {
    if (TransferFailed || timedOut(start)) return false;
    __WFI();
  }
  return true;
}

// Until the card is idle again: after a write it stays busy while it programs.
// A card pulled from the slot never comes back to it: without this check the
// wait would hold the float for the 49 days of the tick's range.
bool waitForTransferState() {
  const uint32_t start = HAL_GetTick();
  while (BSP_SD_GetCardState(kSlot) != SD_TRANSFER_OK) {
    if (timedOut(start) || BSP_SD_IsDetected(kSlot) != static_cast<int32_t>(SD_PRESENT)) return false;
    __WFI();
  }
  return true;
}

DRESULT transferBlocks(bool write, BYTE* buf, LBA_t sector, UINT count) {
  volatile bool& done = write ? WriteStatus : ReadStatus;
  done = false;
  TransferFailed = false;
  uint32_t* words = reinterpret_cast<uint32_t*>(buf);
  const int32_t started = write ? BSP_SD_WriteBlocks_DMA(kSlot, words, sector, count)
                                : BSP_SD_ReadBlocks_DMA(kSlot, words, sector, count);
  if (started != BSP_ERROR_NONE) return RES_ERROR;
  if (!waitForCompletion(done)) return RES_ERROR;
  if (!waitForTransferState()) return RES_ERROR;
  return RES_OK;
}

bool aligned(const BYTE* p) { return (reinterpret_cast<uintptr_t>(p) & 3U) == 0U; }

DRESULT checkTransfer(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
  if (lun != kDrive || buff == nullptr || count == 0) return RES_PARERR;
  if (sector + count < sector) return RES_PARERR;  // past the end of the address space
  if (Stat & STA_NOINIT) return RES_NOTRDY;
  return RES_OK;
}

DSTATUS SD_initialize(BYTE lun) {
  if (lun != kDrive) return STA_NOINIT;
  return checkStatus();
}

DSTATUS SD_status(BYTE lun) {
  if (lun != kDrive) return STA_NOINIT;
  return checkStatus();
}

DRESULT SD_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
  const DRESULT ok = checkTransfer(lun, buff, sector, count);
  if (ok != RES_OK) return ok;
  if (aligned(buff)) return transferBlocks(false, buff, sector, count);
  for (UINT i = 0; i < count; ++i) {
    const DRESULT r = transferBlocks(false, bounce, sector + i, 1);
    if (r != RES_OK) return r;
    std::memcpy(buff + i * kSectorSize, bounce, kSectorSize);
  }
  return RES_OK;
}

DRESULT SD_write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
  const DRESULT ok = checkTransfer(lun, buff, sector, count);
  if (ok != RES_OK) return ok;
  // The DMA only reads from the buffer; the operation takes a plain pointer.
  if (aligned(buff)) return transferBlocks(true, const_cast<BYTE*>(buff), sector, count);
  for (UINT i = 0; i < count; ++i) {
    std::memcpy(bounce, buff + i * kSectorSize, kSectorSize);
    const DRESULT r = transferBlocks(true, bounce, sector + i, 1);
    if (r != RES_OK) return r;
  }
  return RES_OK;
}

DRESULT SD_ioctl(BYTE lun, BYTE cmd, void* buff) {
  if (lun != kDrive) return RES_PARERR;
  if (Stat & STA_NOINIT) return RES_NOTRDY;
  if (cmd == CTRL_SYNC) return RES_OK;  // every write has finished when it returns
  if (buff == nullptr) return RES_PARERR;
  BSP_SD_CardInfo info = {};
  switch (cmd) {
    case GET_SECTOR_COUNT:
      if (BSP_SD_GetCardInfo(kSlot, &info) != BSP_ERROR_NONE) return RES_ERROR;
      *static_cast<LBA_t*>(buff) = info.LogBlockNbr;
      return RES_OK;
    case GET_SECTOR_SIZE:
      *static_cast<WORD*>(buff) = kSectorSize;
      return RES_OK;
    case GET_BLOCK_SIZE:  // erase block, in sectors
      if (BSP_SD_GetCardInfo(kSlot, &info) != BSP_ERROR_NONE) return RES_ERROR;
      *static_cast<DWORD*>(buff) = info.LogBlockSize / kSectorSize;
      return RES_OK;
    default:
      return RES_PARERR;
  }
}

}  // namespace

const Diskio_drvTypeDef SD_Driver = {
    SD_initialize, SD_status, SD_read, SD_write, SD_ioctl,
};

extern "C" {

void BSP_SD_ReadCpltCallback(uint32_t) { ReadStatus = true; }

void BSP_SD_WriteCpltCallback(uint32_t) { WriteStatus = true; }

void BSP_SD_ErrorCallback(uint32_t) { TransferFailed = true; }

}  // extern "C"
