#pragma once
// Linking a disk driver to a logical drive of the FAT file system.
#include "diskio.h"

typedef struct {
  DSTATUS (*disk_initialize)(BYTE lun);
  DSTATUS (*disk_status)(BYTE lun);
  DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
  DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
  DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

// Links drv as the next logical drive and writes that drive's path ("0:/")
// into path (4 bytes). Returns 0, or 1 when no drive slot is free.
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);
uint8_t FATFS_UnLinkDriver(char* path);
uint8_t FATFS_GetAttachedDriversNbr(void);
