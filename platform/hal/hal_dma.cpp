// DMA stream operations over the board's stream port: the handle's lock and
// state, the start of a transfer and the interrupt handler with its
// notifications.
#include "hal_dma_start.h"
#include "hal_port.h"
#include "stm32h7xx_hal.h"

using halport::DmaFlags;

namespace hal {

// Takes the handle's lock before checking its state and gives it back on each failing path; on
// success the lock stays held, and only HAL_DMA_IRQHandler releases it, at a non-circular
// completion or a transfer error.
HAL_StatusTypeDef dmaStartIt(DMA_HandleTypeDef* hdma, const uint8_t* src, uint16_t count) {
  if (hdma == nullptr) return HAL_ERROR;
  if (hdma->Lock == HAL_LOCKED) return HAL_BUSY;
  hdma->Lock = HAL_LOCKED;
  if (hdma->State != HAL_DMA_STATE_READY) {
    hdma->Lock = HAL_UNLOCKED;
    return HAL_BUSY;
  }
  if (!halport::dmaExists(hdma->Instance)) {
    hdma->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  hdma->State = HAL_DMA_STATE_BUSY;
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  // The stream is stopped and all three flags cleared before the start, so a flag left from an
  // earlier transfer cannot end this one early.
  halport::dmaDisable(hdma);
  halport::dmaClearFlags(hdma, DmaFlags{true, true, true});
  // The half-transfer interrupt only when someone listens for it.
  halport::dmaStart(hdma, src, count, hdma->XferHalfCpltCallback != nullptr);
  return HAL_OK;
}

}  // namespace hal

extern "C" {

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma) {
  if (hdma == nullptr) return HAL_ERROR;
  if (!halport::dmaExists(hdma->Instance)) {
    halport::dmaInitResult(hdma, HAL_ERROR);
    return HAL_ERROR;
  }
  // The state reads busy while the port configures the stream, and becomes ready only afterwards;
  // the port learns the result on failure too.
  hdma->State = HAL_DMA_STATE_BUSY;
  hdma->Lock = HAL_UNLOCKED;
  halport::dmaConfigure(hdma);
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  hdma->State = HAL_DMA_STATE_READY;
  halport::dmaInitResult(hdma, HAL_OK);
  return HAL_OK;
}

void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma) {
  if (hdma == nullptr || !halport::dmaExists(hdma->Instance)) return;
  const bool circular = halport::dmaCircular(hdma);
  // A local copy of the enables, so that each change made below is carried into the next
  // dmaSetInterrupts write.
  DmaFlags ie = halport::dmaInterrupts(hdma);
  if (halport::dmaFlags(hdma).te && ie.te) {
    ie.te = false;
    halport::dmaSetInterrupts(hdma, ie);
    halport::dmaClearFlags(hdma, DmaFlags{false, false, true});
    hdma->ErrorCode |= HAL_DMA_ERROR_TE;
  }
  if (halport::dmaFlags(hdma).ht && ie.ht) {
    halport::dmaClearFlags(hdma, DmaFlags{false, true, false});
    // A non-circular stream reports its half transfer once; a circular one reports it on every
    // lap.
    if (!circular) {
      ie.ht = false;
      halport::dmaSetInterrupts(hdma, ie);
    }
    if (hdma->XferHalfCpltCallback) hdma->XferHalfCpltCallback(hdma);
  }
  if (halport::dmaFlags(hdma).tc && ie.tc) {
    halport::dmaClearFlags(hdma, DmaFlags{true, false, false});
    // A circular stream never leaves the busy state here, so dmaStartIt answers HAL_BUSY for it
    // until an error.
    if (!circular) {
      halport::dmaSetInterrupts(hdma, DmaFlags{});
      hdma->State = HAL_DMA_STATE_READY;
      hdma->Lock = HAL_UNLOCKED;
    }
    if (hdma->XferCpltCallback) hdma->XferCpltCallback(hdma);
  }
  // Runs after the callbacks, so a transfer error puts the handle back to ready before
  // XferErrorCallback sees it.
  if (hdma->ErrorCode != HAL_DMA_ERROR_NONE) {
    if (hdma->ErrorCode & HAL_DMA_ERROR_TE) {
      hdma->State = HAL_DMA_STATE_ABORT;
      halport::dmaDisable(hdma);
      hdma->State = HAL_DMA_STATE_READY;
      hdma->Lock = HAL_UNLOCKED;
    }
    if (hdma->XferErrorCallback) hdma->XferErrorCallback(hdma);
  }
}

}  // extern "C"
