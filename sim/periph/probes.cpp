#include "probes.h"

namespace sim {

// Constant-initialised: valid before any constructor runs.
ProbeRecorder probe_recorder = nullptr;

}  // namespace sim
