// What the host UART driver needs of the host DMA driver. The board's HAL
// passes 32-bit bus addresses here; the host passes pointers instead.
#pragma once

#include "stm32h7xx_hal.h"

namespace sim {
class DmaStream;
}

namespace hal_host {

sim::DmaStream* dma_stream_of(const DMA_HandleTypeDef* hdma);
// Starts a memory-to-peripheral transfer with its interrupts, as
// HAL_DMA_Start_IT does: HAL_BUSY unless the handle is ready.
HAL_StatusTypeDef dma_start_it(DMA_HandleTypeDef* hdma, const uint8_t* src, uint16_t count);

}  // namespace hal_host
