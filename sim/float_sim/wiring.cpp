#include "wiring.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

std::string wire_board(const Options& o, std::function<void(const std::string&)> power_cut) {
  auto& card = sim::sdcard();
  if (!o.no_card) {
    // The caller has made and locked the image (card_lock.h).
    if (!exists(o.card)) return "cannot open card image " + o.card + ": " + std::strerror(ENOENT);
    errno = 0;
    if (!card.attach_image(o.card))
      return "cannot open card image " + o.card + (errno ? std::string(": ") + std::strerror(errno) : "");
    if (o.power_cut_after_writes) {
      // The card counts the write that meets the cut; the N-th one lands.
      const std::uint64_t n = *o.power_cut_after_writes;
      card.update_faults([&](sim::SdFaults& f) { f.power_cut_after_writes = n + 1; });
      card.on_power_cut = [n, power_cut] {
        power_cut("the card lost power after block write " + std::to_string(n));
      };
    }
  }

  sim::InstrumentScenario s;
  s.start_utc_unix = o.utc_unix;
  s.start_utc_centis = o.utc_centis;
  s.lat_deg = o.lat;
  s.lon_deg = o.lon;
  if (o.gnss_latency_ms) s.gnss_latency = *o.gnss_latency_ms * sim::kMs;
  if (!sim::parse_gnss_mode(o.gnss, s.gnss_mode)) return "unknown GNSS mode " + o.gnss;
  s.gnss_nofix = o.gnss_nofix;
  s.gnss_late = o.gnss_late;
  s.ctd_silent = o.ctd_silent;
  sim::attach_instruments(s);
  return {};
}

SdCounters sd_counters() {
  const auto& card = sim::sdcard();
  return SdCounters{card.block_reads(), card.block_writes()};
}

}  // namespace floatsim
