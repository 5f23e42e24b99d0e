// Placeholder until the card and instrument models land.
#include "wiring.h"

namespace floatsim {

std::string wire_board(const Options&, std::function<void(const std::string&)>) { return {}; }
SdCounters sd_counters() { return {}; }
std::string after_run_note(const Options&) { return {}; }

}  // namespace floatsim
