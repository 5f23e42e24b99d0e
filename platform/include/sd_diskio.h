#pragma once
// The SD card disk driver: the FAT file system's block device on the board's
// SD slot (slot 0), through the board support's DMA block operations.
#include "ff_gen_drv.h"

extern const Diskio_drvTypeDef SD_Driver;
