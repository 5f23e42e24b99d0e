// The host's start-up order, before the firmware's static constructors: on
// the board the start-up code runs before any C++, so the simulated chip and
// the host's stand-in for that code must be built ahead of every ordinary
// static constructor. GCC and Clang run lower init priorities first; 101 is
// the first one a program may use.
#pragma once

namespace sim {

// The chip itself: core, virtual clock and interrupt controller.
constexpr int kStartChip = 101;
// Power-on: the vector table in place, as the start-up code leaves it.
constexpr int kStartPowerOn = 102;
// The simulator's world around the board (console, card, instruments),
// which the firmware's first lines already meet.
constexpr int kStartWorld = 103;

}  // namespace sim
