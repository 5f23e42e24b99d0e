// Command line of float-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "sim/core/mcu.h"
#include "timed_events.h"

namespace floatsim {

struct Options {
  std::string card = "sdcard.img";
  bool no_card = false;
  sim::Nanos duration = 2 * 60 * sim::kSec;  // kNever: until interrupted
  std::int64_t utc_unix = 0;                 // receiver UTC at power-up, seconds
  std::uint32_t utc_centis = 0;              // and hundredths
  double lat = -10.0;                        // open Pacific, south of the equator
  double lon = -140.0;
  std::string gnss = "normal";               // normal, silent, nofix, garbled, chatter
  sim::Nanos gnss_nofix = 0;
  sim::Nanos gnss_late = 0;                  // late: deaf and mute this long after power-up
  std::optional<std::uint32_t> gnss_latency_ms;
  bool ctd_silent = false;
  std::optional<std::uint64_t> power_cut_after_writes;
  bool realtime = false;
  bool stats = false;
  std::vector<TimedEvent> at;  // --at, in the order given
  // Real wires: a device, pty or socket in place of a model (implies
  // realtime); serving the models instead of running the float; the trace.
  std::string gnss_port, ctd_port;
  bool serve_instruments = false;
  std::string serve_on = "pty";  // pty, unix:DIR or tcp:HOST:PORT
  std::string vcd;
  bool snapshot = false;  // run on a throw-away copy of the card image
  std::string events;     // JSON-lines event log, empty for none
  bool help = false;
  bool version = false;
};

constexpr const char* kVersion = "0.1.0";

// Parses argv; on a bad option returns an error text (empty when fine).
// --help and --version only set their flags: the caller prints.
std::string parse(int argc, char** argv, Options& out, std::int64_t host_now_unix);
std::string usage();
// What follows an error: a pointer to --help rather than the whole text.
constexpr const char* kTryHelp = "Try 'float-sim --help' for more information.\n";
// "90s", "10m", "2h", "1d", "500ms", "forever"
bool parse_duration(const std::string& text, sim::Nanos& out);
// "2026-12-13T10:00:00Z", optional fraction, "Z" or no zone (taken as UTC)
bool parse_utc(const std::string& text, std::int64_t& unix_seconds, std::uint32_t& centis);

}  // namespace floatsim
