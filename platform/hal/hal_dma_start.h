// What the UART driver needs of the DMA driver.
#pragma once

#include "stm32h7xx_hal.h"

namespace hal {

// Starts a memory-to-peripheral transfer with its interrupts, as
// HAL_DMA_Start_IT does: HAL_BUSY unless the handle is ready.
HAL_StatusTypeDef dmaStartIt(DMA_HandleTypeDef* hdma, const uint8_t* src, uint16_t count);

}  // namespace hal
