#pragma once
// Internal glue between the file system and the driver table.
#include "ff_gen_drv.h"

// The driver linked to physical drive pdrv, or nullptr.
const Diskio_drvTypeDef* ff_linked_driver(BYTE pdrv);
