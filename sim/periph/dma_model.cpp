/*
 * Models three DMA1 streams, built on first use and also registered as devices. start records a
 * transfer; pull hands the UART models one byte per request and updates the count and flags.
 * update_irq mirrors flags and enables onto the stream's pending NVIC interrupt.
 */
#include "dma_model.h"

#include "sim/core/start_order.h"
#include "stm32h7xx.h"
#include "uart_model.h"

namespace sim {

DmaStream& dma1_stream(int index) {
  // The dma_devices constructors call this at kStartDevices, so the array exists before they
  // register it.
  static DmaStream streams[kDmaStreams] = {
      DmaStream(0, DMA1_Stream0_IRQn), DmaStream(1, DMA1_Stream1_IRQn),
      DmaStream(2, DMA1_Stream2_IRQn)};
  // Any index outside 0..2 halts the simulated MCU.
  if (index < 0 || index >= kDmaStreams) mcu().halt("DMA1 stream " + std::to_string(index) + " is not modelled");
  return streams[index];
}

bool DmaStream::clock_enabled() const { return (hw_RCC.AHB1ENR & RCC_AHB1ENR_DMA1EN) != 0; }

void DmaStream::start(const std::uint8_t* src, std::uint16_t n, bool tcie, bool htie, bool teie) {
  // The buffer, count and enables are recorded, and the start counted, even when the stream's
  // clock is off.
  src_ = first_ = src;
  size_ = ndtr_ = n;
  tcie_ = tcie;
  htie_ = htie;
  teie_ = teie;
  ++started_;
  if (!clock_enabled()) return;  // the enable bit of an unclocked stream never sets
  en_ = true;
  if (fail_next_) {
    // A bus error on the first access: the stream stops itself.
    fail_next_ = false;
    en_ = false;
    // The error flag pends the interrupt only if teie is set.
    teif_ = true;
  }
  update_irq();
  // A peripheral whose request is already up is served at once.
  uart(1).serve_tx_dma();
  uart(2).serve_tx_dma();
}

void DmaStream::disable() {
  en_ = false;
  update_irq();
}

void DmaStream::set_interrupts(bool tcie, bool htie, bool teie) {
  tcie_ = tcie;
  htie_ = htie;
  teie_ = teie;
  update_irq();
}

void DmaStream::update_irq() {
  // The line behaves as a level: any flag with its enable keeps the interrupt pending, and none
  // clears it.
  const bool line = (tcif_ && tcie_) || (htif_ && htie_) || (teif_ && teie_);
  if (line) mcu().set_pending(irq_);
  else mcu().clear_pending(irq_);
}

bool DmaStream::pull(std::uint8_t& out) {
  if (!en_ || ndtr_ == 0) return false;
  out = *src_;
  // Without mem_inc, the same byte goes out each time.
  if (cfg_.mem_inc) ++src_;
  --ndtr_;
  ++moved_;
  // With n 10, the flag sets after the fifth byte. With n 1, HT and TC both set on the single
  // byte.
  if (ndtr_ == size_ / 2) htif_ = true;
  if (ndtr_ == 0) {
    tcif_ = true;
    // Circular mode reloads and stays enabled, setting tcif again on each lap.
    if (cfg_.circular) {
      src_ = first_;
      ndtr_ = size_;
    } else {
      en_ = false;
    }
  }
  update_irq();
  return true;
}

namespace {
__attribute__((init_priority(kStartDevices))) const Device dma_devices[kDmaStreams] = {
    {"DMA1 stream 0", dma1_stream(0)}, {"DMA1 stream 1", dma1_stream(1)}, {"DMA1 stream 2", dma1_stream(2)}};
}

void DmaStream::describe(FieldList& f) {
  f("cfg", cfg_);
  f("en", en_);
  f("src", src_);
  f("first", first_);
  f("size", size_);
  f("ndtr", ndtr_);
  f("tcif", tcif_);
  f("htif", htif_);
  f("teif", teif_);
  f("tcie", tcie_);
  f("htie", htie_);
  f("teie", teie_);
  f("fail_next", fail_next_);
  f("started", started_);
  f("moved", moved_);
}

// index_ and irq_ survive a reset; everything else returns to construction values.
void DmaStream::reset(const Reset& r) {
  if (r.phase != ResetPhase::reset) return;
  cfg_ = Config{};
  en_ = false;
  src_ = first_ = nullptr;
  size_ = ndtr_ = 0;
  tcif_ = htif_ = teif_ = false;
  tcie_ = htie_ = teie_ = false;
  fail_next_ = false;
  started_ = moved_ = 0;
}

}  // namespace sim
