// The host layer's own state, back at its reset values when the simulated
// board powers up: what on the board lives in RAM the start-up code clears
// (the HAL's tick and core clock) or in the board support's handles.
#pragma once

namespace hal_host {

// Each module with such state puts it back; startup_host.cpp calls them all.
void hal_core_power_on();
void bsp_sd_power_on();

inline void power_on_reset() {
  hal_core_power_on();
  bsp_sd_power_on();
}

}  // namespace hal_host
