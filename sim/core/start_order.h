// The host's start-up order, before the firmware's static constructors: on
// the board the start-up code runs before any C++, so the simulated chip and
// the host's stand-in for that code must be built ahead of every ordinary
// static constructor. GCC and Clang run lower init priorities first; 101 is
// the first one a program may use.
#pragma once

namespace sim {

// The chip itself: core, virtual clock and interrupt controller.
constexpr int kStartChip = 101;
// The board's devices, each registered (sim/core/device.h) as it is built:
// on the board from power-on, whoever asks for one first.
constexpr int kStartDevices = 102;
// Power-on: the vector table in place, as the start-up code leaves it.
constexpr int kStartPowerOn = 103;
// The simulator's console, which takes the firmware's first lines.
constexpr int kStartConsole = 104;

}  // namespace sim
