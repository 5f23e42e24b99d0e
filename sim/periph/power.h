// Power off and on again: the whole simulated board back as at power-up,
// without a new process. A back door for tests and the simulator; the
// firmware never sees it.
//
// What is on the board goes back to its power-on state: the core with its
// virtual clock (time restarts at 0) and interrupt controller, the register
// blocks, the clock tree and power controller, GPIO and EXTI, the LEDs, the
// USARTs and DMA streams, the RTC (backup domain included unless asked to
// keep it), the SD card (unpowered, to be identified again) and the
// instruments the board feeds. Then every start-up step registered with
// on_power_on runs, as the start-up code would before the program's first
// instruction (the host puts its vector table and HAL state back).
//
// What is not on the board stays: the card in the slot with its medium and
// its faults, the instruments on their links with their scenarios and line
// settings, whether a debugger is attached, the halt handler.
//
// The firmware's own static objects are not the board's and stay as they
// are: a program whose firmware was built by static construction cannot be
// made new this way.
#pragma once

namespace sim {

struct PowerCycle {
  // A backup supply keeps the backup domain (calendar, prescalers, RTC clock
  // selection); the calendar stops while nothing clocks it.
  bool keep_backup_domain = false;
};

void power_cycle(const PowerCycle& how = {});

// A step that power-on must repeat after the models are reset. Steps run in
// the order they were added.
void on_power_on(void (*step)());

}  // namespace sim
