// What the simulated board remembers of its configuration, for tests and the
// simulator's report: LEDs, the MPU region, GPIO pin set-ups and power.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct MpuRegion {
  bool configured = false;
  std::uint8_t enable = 0, number = 0, size = 0, subregion_disable = 0, tex = 0, access = 0,
               disable_exec = 0, shareable = 0, cacheable = 0, bufferable = 0;
  std::uint32_t base = 0;
};

struct PinSetup {
  char port = '?';
  std::uint32_t pin_mask = 0, mode = 0, pull = 0, speed = 0, alternate = 0;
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

  bool hal_initialised = false;
  bool profiler_started = false;
  bool debugger_attached = false;  // a breakpoint halts instead of faulting
};

Board& board();

}  // namespace sim
