// Placeholder until the SD card model lands: the slot is empty.
#include "stm32h7b3i_discovery_sd.h"

extern "C" {
int32_t BSP_SD_Init(uint32_t) { return BSP_ERROR_PERIPH_FAILURE; }
int32_t BSP_SD_DeInit(uint32_t) { return BSP_ERROR_NONE; }
int32_t BSP_SD_DetectITConfig(uint32_t) { return BSP_ERROR_NONE; }
int32_t BSP_SD_IsDetected(uint32_t) { return SD_NOT_PRESENT; }
int32_t BSP_SD_ReadBlocks_DMA(uint32_t, uint32_t*, uint32_t, uint32_t) { return BSP_ERROR_PERIPH_FAILURE; }
int32_t BSP_SD_WriteBlocks_DMA(uint32_t, uint32_t*, uint32_t, uint32_t) { return BSP_ERROR_PERIPH_FAILURE; }
int32_t BSP_SD_GetCardState(uint32_t) { return SD_TRANSFER_BUSY; }
void BSP_SD_IRQHandler(uint32_t) {}
void BSP_SD_DETECT_IRQHandler(uint32_t) {}
}
