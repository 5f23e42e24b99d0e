// Puts the float's world around the simulated chip: the SD card in its slot,
// the GNSS receiver and the CTD on their serial links.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "options.h"

namespace floatsim {

// What a new card image holds as /config.txt.
extern const char* const kExampleConfig;

// Returns an error text, empty on success. power_cut is called when the card
// loses power (it ends the run).
std::string wire_board(const Options& o, std::function<void(const std::string&)> power_cut);

struct SdCounters {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};
SdCounters sd_counters();

}  // namespace floatsim
