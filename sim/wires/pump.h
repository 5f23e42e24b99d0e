// Keeps simulated time in step with the wall clock, and moves the wires'
// bytes while it waits: a byte that arrives from outside reaches its link
// within the wait it arrived in.
#pragma once

#include <chrono>
#include <vector>

#include "sim/core/mcu.h"
#include "wire.h"

namespace wires {

class Pump {
 public:
  // Virtual time now is the wall clock now.
  Pump();
  void add(Wire* w) { wires_.push_back(w); }
  // Returns once the wall clock has reached virtual time t, having serviced
  // every wire as its bytes came.
  void wait_until(sim::Nanos t);
  void service_all();

 private:
  std::chrono::steady_clock::time_point zero_;
  std::vector<Wire*> wires_;
  std::vector<pollfd> fds_;
};

}  // namespace wires
