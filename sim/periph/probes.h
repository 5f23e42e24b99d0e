// Board signals a logic analyser could clip onto, for the simulator's trace:
// the models and the host board support report their changes here. Nothing
// is recorded unless a recorder is installed, and then only a call through
// one pointer is added where a signal changes.
#pragma once

namespace sim {

enum class Probe {
  led_blue,     // LED2, lit
  led_red,      // LED3, lit
  card_detect,  // the slot's detect pin level (low while a card is in)
  sd_active,    // a data transfer between controller and card is under way
};

using ProbeRecorder = void (*)(Probe, bool level);
extern ProbeRecorder probe_recorder;

inline void probe(Probe p, bool level) {
  if (probe_recorder) probe_recorder(p, level);
}

}  // namespace sim
