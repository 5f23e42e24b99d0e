// Runs the firmware's main() from reset on the simulated board.
#pragma once
#include <iostream>
#include <sstream>
#include <string>

#include "sim/core/mcu.h"

int firmware_main();

// Runs for the given virtual time; returns the console.
inline std::string runFor(sim::Nanos duration) {
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  sim::mcu().set_deadline(duration);
  try {
    firmware_main();
  } catch (const sim::RunEnded&) {
  }
  std::cout.rdbuf(old);
  return out.str();
}
