#include "wiring.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "sim/instruments/gnss_replay.h"
#include "sim/instruments/scenario.h"
#include "sim/periph/sdcard.h"

namespace floatsim {

// Kept under the 63 characters the firmware reads in one piece.
const char* const kExampleConfig =
    "# Float configuration: echoed at start-up, not yet applied.\n"
    "# One setting per line, name = value; '#' starts a comment.\n"
    "# parkPressure_dBar = 1000\n"
    "# profilePressure_dBar = 2000\n"
    "# cycleTime_h = 240\n"
    "# ascentRate_dBar_per_s = 0.10\n";

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string wire_board(const Options& o) {
  auto& card = sim::sdcard();
  if (!o.no_card) {
    // The caller has made and locked the image (card_lock.h).
    if (!exists(o.card)) return "cannot open card image " + o.card + ": " + std::strerror(ENOENT);
    errno = 0;
    if (!card.attach_image(o.card))
      return "cannot open card image " + o.card + (errno ? std::string(": ") + std::strerror(errno) : "");
  }

  sim::InstrumentScenario s;
  s.start_utc_unix = o.utc_unix;
  s.start_utc_centis = o.utc_centis;
  s.lat_deg = o.lat;
  s.lon_deg = o.lon;
  sim::attach_instruments(s);
  if (!o.gnss_replay.empty()) {
    std::vector<sim::GnssReplay::Epoch> epochs;
    std::string why;
    if (!sim::GnssReplay::load(o.gnss_replay, epochs, &why)) return why;
    sim::gnss_replay().start(std::move(epochs), s.gnss_latency);
    sim::uart(1).attach(&sim::gnss_replay());
  }
  return {};
}

void apply_start_faults(const Options& o, const FaultContext& ctx,
                        const std::function<void(const FaultSetting&)>& applied) {
  for (const FaultSetting& f : o.faults) {
    if (applied) applied(f);
    apply_fault(f, ctx);
  }
}

SdCounters sd_counters() {
  const auto& card = sim::sdcard();
  return SdCounters{card.block_reads(), card.block_writes()};
}

}  // namespace floatsim
