#pragma once
// The block-device interface under the FAT file system: one set of entries
// per physical drive, whole 512-byte sectors.
#include <cstdint>

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef DWORD LBA_t;

typedef BYTE DSTATUS;
#define STA_NOINIT 0x01  // drive not initialised
#define STA_NODISK 0x02  // no medium in the drive
#define STA_PROTECT 0x04 // write protected

typedef enum {
  RES_OK = 0,
  RES_ERROR,
  RES_WRPRT,
  RES_NOTRDY,
  RES_PARERR,
} DRESULT;

// disk_ioctl commands
#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3
#define CTRL_TRIM 4
