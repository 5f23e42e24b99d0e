// Runs the firmware's main() from reset on the simulated board.
#pragma once
#include <iostream>
#include <sstream>
#include <string>

#include "main.h"
#include "sim/core/mcu.h"

int firmware_main();

// LeakSanitizer's, in ASan builds; null otherwise.
extern "C" void __lsan_ignore_object(const void* p) __attribute__((weak));

// Runs for the given virtual time; returns the console.
inline std::string runFor(sim::Nanos duration) {
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  sim::mcu().set_deadline(duration);
  try {
    firmware_main();
  } catch (const sim::RunEnded&) {
  }
  // The state objects live until the board stops. The test module's unload
  // that stands for the next test's reset leaves them on the host's heap,
  // where the leak check would count them as lost.
  if (__lsan_ignore_object)
    for (StateBase* s : stateArray)
      if (s) __lsan_ignore_object(s);
  std::cout.rdbuf(old);
  return out.str();
}
