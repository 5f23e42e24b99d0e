#pragma once
// Board support of the discovery kit: the microSD slot on SDMMC1.
#include <cstdint>
#include "stm32h7b3i_discovery.h"

#define SD_INSTANCES_NBR 1U
#define SD_PRESENT 1UL
#define SD_NOT_PRESENT 0UL
#define SD_TRANSFER_OK 0U
#define SD_TRANSFER_BUSY 1U
#define BLOCKSIZE 512U

extern "C" {
int32_t BSP_SD_Init(uint32_t Instance);
int32_t BSP_SD_DeInit(uint32_t Instance);
int32_t BSP_SD_DetectITConfig(uint32_t Instance);
int32_t BSP_SD_IsDetected(uint32_t Instance);
int32_t BSP_SD_ReadBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx, uint32_t BlocksNbr);
int32_t BSP_SD_WriteBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx, uint32_t BlocksNbr);
int32_t BSP_SD_GetCardState(uint32_t Instance);
void BSP_SD_IRQHandler(uint32_t Instance);
void BSP_SD_DETECT_IRQHandler(uint32_t Instance);
// Completion and detect notifications, called from interrupt context.
void BSP_SD_ReadCpltCallback(uint32_t Instance);
void BSP_SD_WriteCpltCallback(uint32_t Instance);
void BSP_SD_AbortCallback(uint32_t Instance);
void BSP_SD_DetectCallback(uint32_t Instance, uint32_t Status);
}
