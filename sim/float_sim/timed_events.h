// Faults that strike mid-run: float-sim's --at TIME:FAULT, any fault of the
// fault table (faults.h) at a virtual time.
//
// Each event is one callback on the virtual clock at its time, so a run
// without any costs nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "faults.h"
#include "sim/core/mcu.h"

namespace floatsim {

struct TimedEvent {
  sim::Nanos at = 0;
  FaultSetting fault;
  std::string spec;  // as given on the command line
};

// "5m:card-out", "30s:card-write-errors=2048", "2m:gnss=silent",
// "3m:gnss-errors=overrun,20". Returns an error text, empty when fine.
std::string parse_timed_event(const std::string& spec, TimedEvent& out);
// The events' part of --help.
std::string timed_events_usage();
// Puts every event on the virtual clock. fired is called as each strikes,
// before it acts (a power cut ends the run through ctx).
void schedule_timed_events(const std::vector<TimedEvent>& events, const FaultContext& ctx,
                           const std::function<void(const TimedEvent&)>& fired);

}  // namespace floatsim
