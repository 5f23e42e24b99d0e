#pragma once
// Board support of the discovery kit: the microSD slot on SDMMC1.
#include <cstdint>
#include "stm32h7b3i_discovery.h"
#include "stm32h7xx_hal_sd.h"

typedef HAL_SD_CardInfoTypeDef BSP_SD_CardInfo;

#ifndef BSP_ERROR_UNKNOWN_COMPONENT
#define BSP_ERROR_UNKNOWN_COMPONENT -7
#endif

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
int32_t BSP_SD_GetCardInfo(uint32_t Instance, BSP_SD_CardInfo* CardInfo);
void BSP_SD_IRQHandler(uint32_t Instance);
void BSP_SD_DETECT_IRQHandler(uint32_t Instance);
// Completion and detect notifications, called from interrupt context.
void BSP_SD_ReadCpltCallback(uint32_t Instance);
void BSP_SD_WriteCpltCallback(uint32_t Instance);
void BSP_SD_AbortCallback(uint32_t Instance);
// A transfer that ended in an error (data time-out or CRC failure, a card
// pulled out mid-transfer): neither completion callback follows.
void BSP_SD_ErrorCallback(uint32_t Instance);
void BSP_SD_DetectCallback(uint32_t Instance, uint32_t Status);
}
