// The HAL operations, records and values that the firmware calls. Our own
// layer with the vendor's operation names; the host build implements it on
// the simulated chip.
#pragma once

#include "stm32h7xx.h"

typedef enum {
  HAL_OK = 0x00U,
  HAL_ERROR = 0x01U,
  HAL_BUSY = 0x02U,
  HAL_TIMEOUT = 0x03U,
} HAL_StatusTypeDef;

typedef enum {
  HAL_UNLOCKED = 0x00U,
  HAL_LOCKED = 0x01U,
} HAL_LockTypeDef;

#define HAL_MAX_DELAY 0xFFFFFFFFU

#include "stm32h7xx_hal_cortex.h"
#include "stm32h7xx_hal_rcc.h"
#include "stm32h7xx_hal_pwr.h"
#include "stm32h7xx_hal_gpio.h"
#include "stm32h7xx_hal_dma.h"
#include "stm32h7xx_hal_uart.h"
#include "stm32h7xx_hal_rtc.h"

extern "C" {
HAL_StatusTypeDef HAL_Init(void);
void HAL_MspInit(void);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t Delay);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
}

#define TICK_INT_PRIORITY 15U
