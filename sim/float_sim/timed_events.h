// Faults that strike mid-run: float-sim's --at TIME:EVENT.
//
// Each event is one callback on the virtual clock at its time, so a run
// without any costs nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/mcu.h"

namespace floatsim {

struct TimedEvent {
  enum class Kind {
    card_out,           // the card is pulled from its slot
    card_in,            // and put back
    card_write_errors,  // writes reaching sector `number` or beyond fail
    card_full,          // writes reaching sector `number` are refused as out of range
    gnss_mood,          // the receiver changes to `word` (a --gnss mode)
    ctd_mood,           // "silent" or "normal"
    gnss_errors,        // the next `number` characters from the receiver carry `word`
    ctd_errors,         // the same from the CTD
    power_cut,          // the board loses power; the run ends there
  };
  sim::Nanos at = 0;
  Kind kind = Kind::power_cut;
  std::uint64_t number = 0;
  std::string word;
  std::string spec;  // as given on the command line
};

// "5m:card-out", "30s:card-write-errors=2048", "2m:gnss=silent",
// "3m:gnss-errors=overrun,20". Returns an error text, empty when fine.
std::string parse_timed_event(const std::string& spec, TimedEvent& out);
// The events' part of --help.
std::string timed_events_usage();
// Puts every event on the virtual clock. power_cut is called for a
// power-cut event and ends the run.
void schedule_timed_events(const std::vector<TimedEvent>& events,
                           const std::function<void(const std::string&)>& power_cut);

}  // namespace floatsim
