// DMA1 streams 0 to 2 of the simulated chip, with the request multiplexer
// folded in: a stream serves the peripheral whose request number it was
// programmed with. Memory-to-peripheral transfers in normal or circular
// mode move one byte each time the peripheral raises its request; the
// half-transfer and transfer-complete flags raise the stream's interrupt.
// The back door makes the next transfer fail with a transfer error.
#pragma once

#include <cstdint>

#include "sim/core/device.h"
#include "sim/core/mcu.h"

namespace sim {

class DmaStream {
 public:
  DmaStream(int index, int irq) : index_(index), irq_(irq) {}

  int index() const { return index_; }
  int irq() const { return irq_; }

  // ---------------- silicon, as the host HAL drives it ----------------
  struct Config {
    std::uint32_t request = 0;
    bool mem_to_periph = false;
    bool mem_inc = false;
    bool circular = false;
    std::uint32_t priority = 0;
    void describe(FieldList& f) {
      f("request", request);
      f("mem_to_periph", mem_to_periph);
      f("mem_inc", mem_inc);
      f("circular", circular);
      f("priority", priority);
    }
  };
  bool clock_enabled() const;
  void configure(const Config& c) { cfg_ = c; }
  const Config& config() const { return cfg_; }

  // Starts a memory-to-peripheral transfer of n bytes from src.
  void start(const std::uint8_t* src, std::uint16_t n, bool tcie, bool htie, bool teie);
  void disable();
  bool enabled() const { return en_; }
  std::uint16_t remaining() const { return ndtr_; }

  bool tcif() const { return tcif_; }
  bool htif() const { return htif_; }
  bool teif() const { return teif_; }
  void clear_tcif() { tcif_ = false; update_irq(); }
  void clear_htif() { htif_ = false; update_irq(); }
  void clear_teif() { teif_ = false; update_irq(); }
  bool tcie() const { return tcie_; }
  bool htie() const { return htie_; }
  bool teie() const { return teie_; }
  void set_interrupts(bool tcie, bool htie, bool teie);
  void update_irq();

  // The peripheral's request: hands over the next byte when the stream
  // serves `request` in the memory-to-peripheral direction.
  bool serves(std::uint32_t request) const {
    return en_ && cfg_.mem_to_periph && cfg_.request == request;
  }
  bool pull(std::uint8_t& out);

  // ---------------- back door ----------------
  void fail_next_transfer() { fail_next_ = true; }
  std::uint64_t transfers_started() const { return started_; }
  std::uint64_t bytes_moved() const { return moved_; }
  // Power-on state.
  void reset(const Reset& r);
  void describe(FieldList& f);

 private:
  int index_;
  int irq_;
  Config cfg_;
  bool en_ = false;
  const std::uint8_t* src_ = nullptr;
  const std::uint8_t* first_ = nullptr;
  std::uint16_t size_ = 0;
  std::uint16_t ndtr_ = 0;
  bool tcif_ = false, htif_ = false, teif_ = false;
  bool tcie_ = false, htie_ = false, teie_ = false;
  bool fail_next_ = false;
  std::uint64_t started_ = 0, moved_ = 0;
};

constexpr int kDmaStreams = 3;
DmaStream& dma1_stream(int index);

}  // namespace sim
