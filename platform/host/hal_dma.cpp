// DMA stream operations on the simulated chip.
#include "hal_dma_host.h"

#include "sim/core/mcu.h"
#include "sim/periph/board.h"
#include "sim/periph/dma_model.h"
#include "stm32h7xx_hal.h"

namespace {

// Only the three DMA1 stream instances are mapped. Anything else gives -1, which dma_stream_of
// turns into nullptr and callers turn into HAL_ERROR.
int stream_index(const void* instance) {
  if (instance == DMA1_Stream0) return 0;
  if (instance == DMA1_Stream1) return 1;
  if (instance == DMA1_Stream2) return 2;
  return -1;
}

}  // namespace

namespace hal_host {

// A null handle also yields nullptr, so callers need only one check.
sim::DmaStream* dma_stream_of(const DMA_HandleTypeDef* hdma) {
  const int i = hdma ? stream_index(hdma->Instance) : -1;
  return i < 0 ? nullptr : &sim::dma1_stream(i);
}

// The lock is taken before the state check and released on every refusal. On success both the lock
// and the BUSY state stay held until HAL_DMA_IRQHandler ends the transfer in normal mode or on a
// transfer error.
HAL_StatusTypeDef dma_start_it(DMA_HandleTypeDef* hdma, const uint8_t* src, uint16_t count) {
  if (hdma == nullptr) return HAL_ERROR;
  if (hdma->Lock == HAL_LOCKED) return HAL_BUSY;
  hdma->Lock = HAL_LOCKED;
  if (hdma->State != HAL_DMA_STATE_READY) {
    hdma->Lock = HAL_UNLOCKED;
    return HAL_BUSY;
  }
  sim::DmaStream* s = dma_stream_of(hdma);
  if (s == nullptr) {
    hdma->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  hdma->State = HAL_DMA_STATE_BUSY;
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  // Stopping the stream and clearing all three flags before the start keeps a flag left over from
  // an earlier transfer from firing at once.
  s->disable();
  s->clear_tcif();
  s->clear_htif();
  s->clear_teif();
  // The half-transfer interrupt only when someone listens for it.
  s->start(src, count, true, hdma->XferHalfCpltCallback != nullptr, true);
  return HAL_OK;
}

}  // namespace hal_host

extern "C" {

// Every attempt is appended to board().dmas, failures included with result HAL_ERROR. An unmapped
// instance is recorded with stream -1.
HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma) {
  if (hdma == nullptr) return HAL_ERROR;
  sim::DmaSetup rec;
  rec.stream = stream_index(hdma->Instance);
  rec.request = hdma->Init.Request;
  rec.direction = hdma->Init.Direction;
  rec.periph_inc = hdma->Init.PeriphInc;
  rec.mem_inc = hdma->Init.MemInc;
  rec.periph_align = hdma->Init.PeriphDataAlignment;
  rec.mem_align = hdma->Init.MemDataAlignment;
  rec.mode = hdma->Init.Mode;
  rec.priority = hdma->Init.Priority;
  rec.fifo_mode = hdma->Init.FIFOMode;
  rec.fifo_threshold = hdma->Init.FIFOThreshold;
  rec.mem_burst = hdma->Init.MemBurst;
  rec.periph_burst = hdma->Init.PeriphBurst;

  sim::DmaStream* s = hal_host::dma_stream_of(hdma);
  if (s == nullptr) {
    rec.result = HAL_ERROR;
    sim::board().dmas.push_back(rec);
    return HAL_ERROR;
  }
  hdma->State = HAL_DMA_STATE_BUSY;
  hdma->Lock = HAL_UNLOCKED;
  s->disable();
  sim::DmaStream::Config c;
  c.request = hdma->Init.Request;
  // The stream model gets only direction, memory increment, circular mode and priority. The other
  // Init fields are kept only in the record.
  c.mem_to_periph = hdma->Init.Direction == DMA_MEMORY_TO_PERIPH;
  c.mem_inc = hdma->Init.MemInc == DMA_MINC_ENABLE;
  c.circular = hdma->Init.Mode == DMA_CIRCULAR;
  c.priority = hdma->Init.Priority;
  s->configure(c);
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  hdma->State = HAL_DMA_STATE_READY;
  rec.result = HAL_OK;
  sim::board().dmas.push_back(rec);
  return HAL_OK;
}

// Flags are handled in a fixed order: transfer error, then half transfer, then transfer complete.
// Error reporting comes last, so a complete callback can run before the error callback in the same
// call.
void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma) {
  sim::DmaStream* s = hal_host::dma_stream_of(hdma);
  if (s == nullptr) return;
  if (s->teif() && s->teie()) {
    // Turns off the error interrupt while keeping the other two as they are, so the same error
    // does not re-enter the handler.
    s->set_interrupts(s->tcie(), s->htie(), false);
    s->clear_teif();
    hdma->ErrorCode |= HAL_DMA_ERROR_TE;
  }
  if (s->htif() && s->htie()) {
    s->clear_htif();
    // In circular mode the half-transfer interrupt stays on for every lap. In normal mode it fires
    // once.
    if (!s->config().circular) s->set_interrupts(s->tcie(), false, s->teie());
    if (hdma->XferHalfCpltCallback) hdma->XferHalfCpltCallback(hdma);
  }
  if (s->tcif() && s->tcie()) {
    s->clear_tcif();
    // A circular transfer keeps the handle BUSY and locked, and the complete callback runs on each
    // lap.
    if (!s->config().circular) {
      s->set_interrupts(false, false, false);
      hdma->State = HAL_DMA_STATE_READY;
      hdma->Lock = HAL_UNLOCKED;
    }
    if (hdma->XferCpltCallback) hdma->XferCpltCallback(hdma);
  }
  if (hdma->ErrorCode != HAL_DMA_ERROR_NONE) {
    // A transfer error passes the handle through ABORT to READY with the stream stopped and the
    // lock released, so a new transfer can be started.
    if (hdma->ErrorCode & HAL_DMA_ERROR_TE) {
      hdma->State = HAL_DMA_STATE_ABORT;
      s->disable();
      hdma->State = HAL_DMA_STATE_READY;
      hdma->Lock = HAL_UNLOCKED;
    }
    if (hdma->XferErrorCallback) hdma->XferErrorCallback(hdma);
  }
}

}  // extern "C"
