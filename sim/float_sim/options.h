// Command line of float-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "sim/core/mcu.h"
#include "faults.h"
#include "timed_events.h"
#include "until.h"

namespace floatsim {

struct Options {
  std::string card = "sdcard.img";
  bool no_card = false;
  sim::Nanos duration = 2 * 60 * sim::kSec;  // kNever: until interrupted
  std::int64_t utc_unix = 0;                 // receiver UTC at power-up, seconds
  std::uint32_t utc_centis = 0;              // and hundredths
  double lat = -10.0;                        // open Pacific, south of the equator
  double lon = -140.0;
  bool duration_given = false;
  // Faults given as start options (--gnss silent, --power-cut-after-writes 3):
  // applied at power-up, in the order given.
  std::vector<FaultSetting> faults;
  std::string gnss_replay;  // a recorded receiver's log in place of the model
  bool realtime = false;
  bool stats = false;
  std::vector<TimedEvent> at;  // --at, in the order given
  Until until;                 // --until, none when not given
  // Real wires: a device, pty or socket in place of a model (implies
  // realtime); serving the models instead of running the float; the trace.
  std::string gnss_port, ctd_port;
  bool serve_instruments = false;
  std::string serve_on = "pty";  // pty, unix:DIR or tcp:HOST:PORT
  std::string vcd;
  bool snapshot = false;  // run on a throw-away copy of the card image
  std::string events;     // JSON-lines event log, empty for none
  std::string monitor;    // --monitor ADDR, empty for none
  std::vector<std::string> given;  // the options named on the command line
  bool help = false;
  bool version = false;
};

constexpr const char* kVersion = "0.1.0";
// A run that went as asked but whose console, trace or event log could not
// be written whole (a full disk, /dev/full): EX_IOERR of sysexits.h.
constexpr int kStatusOutputFailed = 74;

// Parses argv; on a bad option returns an error text (empty when fine).
// --help and --version only set their flags: the caller prints.
std::string parse(int argc, char** argv, Options& out, std::int64_t host_now_unix);
std::string usage();
// The start fault named, the last one given; nullptr when none.
const FaultSetting* start_fault(const Options& o, const std::string& name);
// What follows an error: a pointer to --help rather than the whole text.
constexpr const char* kTryHelp = "Try 'float-sim --help' for more information.\n";
// "90s", "10m", "2h", "1d", "500ms", "forever": a number needs its unit.
bool parse_duration(const std::string& text, sim::Nanos& out);
// The other way: the largest unit that says it exactly ("2m", "250ms").
std::string duration_text(sim::Nanos t);
// "2026-12-13T10:00:00Z", optional fraction, "Z" or no zone (taken as UTC)
bool parse_utc(const std::string& text, std::int64_t& unix_seconds, std::uint32_t& centis);

}  // namespace floatsim
