// Power off and on again: the whole simulated board back as at power-up,
// without a new process. A back door for tests and the simulator; the
// firmware never sees it.
//
// Every device registered on the board (sim/core/device.h) goes through the
// power cycle's phases: the core with its virtual clock (time restarts at 0)
// and interrupt controller, the register blocks, the peripheral models, the
// RTC (backup domain included unless asked to keep it), the SD card
// (unpowered, to be identified again), the instruments at the far ends of the
// links, and last the host's start-up (its vector table and HAL state).
//
// What is around the board goes back to how the program found it: an empty
// card slot, nothing at the far ends of the links, the instrument models at
// their defaults. A real power cycle leaves the card in its slot: keep_card.
// Whether a debugger is attached, the halt handler and the taps on the wires
// stay.
//
// The firmware's own static objects are not the board's and stay as they
// are: a program whose firmware was built by static construction cannot be
// made new this way.
#pragma once

#include "sim/core/device.h"

namespace sim {

void power_cycle(const PowerCycle& how = {});

}  // namespace sim
