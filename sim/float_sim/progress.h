// A one-line progress indicator on standard error for people watching a
// long run: simulated time, share of --duration, speed. Silent unless
// standard error is a terminal, so scripts and logs never see it.
#pragma once

#include <chrono>

#include "sim/core/mcu.h"

namespace floatsim {

class Progress {
 public:
  // duration: sim::kNever for a run without end.
  void start(sim::Nanos duration, bool on_terminal);
  // Called often in simulated time; redraws a few times a second of host time.
  void update(sim::Nanos now);
  // Clears the line, before anything else goes to standard error.
  void clear();

 private:
  bool on_ = false;
  bool shown_ = false;
  sim::Nanos duration_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace floatsim
