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

// Returns an error text, empty on success. The models start healthy: the
// start faults come after, from apply_start_faults.
std::string wire_board(const Options& o);
// The faults given as start options, at power-up, in the order given;
// applied is called before each acts.
void apply_start_faults(const Options& o, const FaultContext& ctx,
                        const std::function<void(const FaultSetting&)>& applied);

struct SdCounters {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};
SdCounters sd_counters();

}  // namespace floatsim
