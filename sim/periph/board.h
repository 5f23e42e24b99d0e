// What the simulated board remembers of its configuration, for tests and the
// simulator's report: LEDs, the MPU region, GPIO pin set-ups and power.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/device.h"

namespace sim {

struct MpuRegion {
  bool configured = false;
  std::uint8_t enable = 0, number = 0, size = 0, subregion_disable = 0, tex = 0, access = 0,
               disable_exec = 0, shareable = 0, cacheable = 0, bufferable = 0;
  std::uint32_t base = 0;
  void describe(FieldList& f) {
    f("configured", configured);
    f("enable", enable);
    f("number", number);
    f("size", size);
    f("subregion_disable", subregion_disable);
    f("tex", tex);
    f("access", access);
    f("disable_exec", disable_exec);
    f("shareable", shareable);
    f("cacheable", cacheable);
    f("bufferable", bufferable);
    f("base", base);
  }
};

struct PinSetup {
  char port = '?';
  std::uint32_t pin_mask = 0, mode = 0, pull = 0, speed = 0, alternate = 0;
  void describe(FieldList& f) {
    f("port", port);
    f("pin_mask", pin_mask);
    f("mode", mode);
    f("pull", pull);
    f("speed", speed);
    f("alternate", alternate);
  }
};

// One HAL_UART_Init as the firmware called it: the handle's Init record and
// the fields beside it, and what the call returned.
struct UartSetup {
  int usart = 0;  // 1 or 2; 0 for an instance the board does not have
  std::uint32_t baud = 0, word_length = 0, stop_bits = 0, parity = 0, mode = 0, hw_flow_ctl = 0,
                over_sampling = 0, one_bit_sampling = 0, clock_prescaler = 0, adv_feature_init = 0,
                fifo_mode = 0;
  bool tx_dma_linked = false, rx_dma_linked = false;  // hdmatx / hdmarx set at that moment
  int result = -1;
  void describe(FieldList& f) {
    f("usart", usart);
    f("baud", baud);
    f("word_length", word_length);
    f("stop_bits", stop_bits);
    f("parity", parity);
    f("mode", mode);
    f("hw_flow_ctl", hw_flow_ctl);
    f("over_sampling", over_sampling);
    f("one_bit_sampling", one_bit_sampling);
    f("clock_prescaler", clock_prescaler);
    f("adv_feature_init", adv_feature_init);
    f("fifo_mode", fifo_mode);
    f("tx_dma_linked", tx_dma_linked);
    f("rx_dma_linked", rx_dma_linked);
    f("result", result);
  }
};

// One HAL_DMA_Init: the stream and the Init record.
struct DmaSetup {
  int stream = -1;  // DMA1 stream number; -1 for an instance the board does not have
  std::uint32_t request = 0, direction = 0, periph_inc = 0, mem_inc = 0, periph_align = 0,
                mem_align = 0, mode = 0, priority = 0, fifo_mode = 0, fifo_threshold = 0,
                mem_burst = 0, periph_burst = 0;
  int result = -1;
  void describe(FieldList& f) {
    f("stream", stream);
    f("request", request);
    f("direction", direction);
    f("periph_inc", periph_inc);
    f("mem_inc", mem_inc);
    f("periph_align", periph_align);
    f("mem_align", mem_align);
    f("mode", mode);
    f("priority", priority);
    f("fifo_mode", fifo_mode);
    f("fifo_threshold", fifo_threshold);
    f("mem_burst", mem_burst);
    f("periph_burst", periph_burst);
    f("result", result);
  }
};

struct Board {
  // LEDs: index 0 blue (LED2), 1 red (LED3).
  bool led_initialised[2] = {false, false};
  bool led_on[2] = {false, false};
  std::uint32_t led_changes = 0;

  bool mpu_enabled = false;
  std::uint32_t mpu_control = 0;
  MpuRegion mpu_region[16];

  std::vector<PinSetup> pins;  // every HAL_GPIO_Init, in order
  std::uint32_t gpio_writes = 0;
  std::uint16_t gpio_out[11] = {};  // output latch per port A..K

  std::vector<UartSetup> uarts;  // every HAL_UART_Init, in order
  std::vector<DmaSetup> dmas;    // every HAL_DMA_Init, in order

  bool hal_initialised = false;
  bool profiler_started = false;
  // The bench's, not the board's: kept through a power cycle, not described.
  bool debugger_attached = false;  // a breakpoint halts instead of faulting

  void describe(FieldList& f);
  void reset(const Reset& r);
};

Board& board();

}  // namespace sim
