// Puts the float's world around the simulated chip: the SD card in its slot,
// the GNSS receiver and the CTD on their serial links.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "options.h"

namespace floatsim {

// Returns an error text, empty on success. power_cut is called when the card
// loses power (it ends the run).
std::string wire_board(const Options& o, std::function<void(const std::string&)> power_cut);

struct SdCounters {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};
SdCounters sd_counters();

// What to tell the user once the run is over: how to look at the card, and
// at the log directory and file the run wrote (empty when it wrote none).
std::string after_run_note(const Options& o, const std::string& log_dir, const std::string& log_file);

}  // namespace floatsim
