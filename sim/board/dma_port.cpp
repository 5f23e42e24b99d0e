// The DMA port of the simulated board: DMA1's streams are the simulator's
// stream models (sim/periph/dma_model.h), fed by the UART models' requests.
#include "hal_port.h"
#include "sim/core/mcu.h"
#include "sim/periph/board.h"
#include "sim/periph/dma_model.h"

namespace {

// Only DMA1 streams 0 to 2 are modelled, and any other instance maps to -1.
int streamIndex(const void* instance) {
  if (instance == DMA1_Stream0) return 0;
  if (instance == DMA1_Stream1) return 1;
  if (instance == DMA1_Stream2) return 2;
  return -1;
}

sim::DmaStream& stream(const DMA_HandleTypeDef* hdma) { return sim::dma1_stream(streamIndex(hdma->Instance)); }

}  // namespace

namespace halport {

// Tells whether an instance is one of the three modelled streams.
bool dmaExists(const void* instance) { return streamIndex(instance) >= 0; }

void dmaConfigure(DMA_HandleTypeDef* hdma) {
  sim::DmaStream& s = stream(hdma);
  // The stream is disabled before the new configuration is applied, in that order.
  s.disable();
  sim::DmaStream::Config c;
  c.request = hdma->Init.Request;
  // Any Direction other than memory-to-peripheral counts as not memory-to-peripheral.
  c.mem_to_periph = hdma->Init.Direction == DMA_MEMORY_TO_PERIPH;
  // Only request, direction, memory increment, mode and priority reach the model. Peripheral
  // increment, alignment, FIFO and burst settings are only recorded, by dmaInitResult.
  c.mem_inc = hdma->Init.MemInc == DMA_MINC_ENABLE;
  c.circular = hdma->Init.Mode == DMA_CIRCULAR;
  c.priority = hdma->Init.Priority;
  s.configure(c);
}

// Every set-up is kept on the board's record, with what the HAL made of it.
void dmaInitResult(const DMA_HandleTypeDef* hdma, HAL_StatusTypeDef result) {
  // Each call appends a record, so initialising the same stream twice leaves two records. An
  // unmapped instance is recorded as stream -1.
  sim::DmaSetup rec;
  rec.stream = streamIndex(hdma->Instance);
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
  rec.result = result;
  sim::board().dmas.push_back(rec);
}

void dmaStart(DMA_HandleTypeDef* hdma, const uint8_t* src, uint16_t count, bool halfInterrupt) {
  // Only the half-transfer choice comes from the caller; the model's other two flags are fixed at
  // true.
  stream(hdma).start(src, count, true, halfInterrupt, true);
}

void dmaDisable(DMA_HandleTypeDef* hdma) { stream(hdma).disable(); }

DmaFlags dmaFlags(const DMA_HandleTypeDef* hdma) {
  const sim::DmaStream& s = stream(hdma);
  // The fields are filled in order: transfer complete, half transfer, transfer error.
  return DmaFlags{s.tcif(), s.htif(), s.teif()};
}

// Returns the three interrupt enables rather than the status flags.
DmaFlags dmaInterrupts(const DMA_HandleTypeDef* hdma) {
  const sim::DmaStream& s = stream(hdma);
  return DmaFlags{s.tcie(), s.htie(), s.teie()};
}

void dmaClearFlags(DMA_HandleTypeDef* hdma, const DmaFlags& f) {
  sim::DmaStream& s = stream(hdma);
  // Only flags whose bit is true are cleared, and a false bit leaves its flag alone.
  if (f.tc) s.clear_tcif();
  if (f.ht) s.clear_htif();
  if (f.te) s.clear_teif();
}

// All three enables are written at once, so a false field switches that interrupt off.
void dmaSetInterrupts(DMA_HandleTypeDef* hdma, const DmaFlags& on) { stream(hdma).set_interrupts(on.tc, on.ht, on.te); }

// Reads the circular mode that dmaConfigure last stored in the stream model.
bool dmaCircular(const DMA_HandleTypeDef* hdma) { return stream(hdma).config().circular; }

}  // namespace halport
