// The single drive slot that FATFS_LinkDriver fills.
#include "ff_gen_drv.h"
#include "ff_port.h"

namespace {
const Diskio_drvTypeDef* g_linked = nullptr;
}

const Diskio_drvTypeDef* ff_linked_driver(BYTE pdrv) { return pdrv == 0 ? g_linked : nullptr; }

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) {
  if (drv == nullptr || g_linked != nullptr) return 1;
  g_linked = drv;
  if (path != nullptr) {
    path[0] = '0';
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
  }
  return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) {
  // Only drive 0 exists; anything else names no linked drive.
  if (g_linked == nullptr) return 1;
  if (path != nullptr && path[0] != '\0' && path[0] != '0') return 1;
  g_linked = nullptr;
  return 0;
}

uint8_t FATFS_GetAttachedDriversNbr(void) { return g_linked != nullptr ? 1 : 0; }
