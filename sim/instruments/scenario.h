// The instruments' side of a simulated run: what the GNSS receiver and the
// CTD do, as float-sim's options (or a test) set it, and the call that puts
// both models at the far ends of their links.
//
//   sim::InstrumentScenario s;
//   s.start_utc_unix = ...;            // receiver UTC at power-up
//   s.gnss_mode = sim::GnssMode::chatter;
//   sim::attach_instruments(s);        // receiver on USART1, CTD on USART2
//
// Attach before the firmware runs; the models then live for the whole run.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/device.h"
#include "sim/core/mcu.h"

namespace sim {

enum class GnssMode {
  normal,    // answers every poll
  silent,    // never answers, sends nothing
  nofix,     // answers, but without a fix (navStat NF, zero position) for gnss_nofix
  garbled,   // of three answers, one has a flipped byte, one a wrong checksum, one is whole
  overlong,  // an over-long run without a line feed goes ahead of every answer
  longlines, // a line of 1,000 bytes, line feed and all, goes ahead of every answer
  binary,    // UBX-like binary frames (no line feed among their bytes) go ahead of
             // every answer, one to three of them in turn
  chatter,   // factory default from power-up: GGA, GLL, GSA, GSV, RMC, VTG every
             // second, answers in between
  late,      // comes up late: deaf and mute until gnss_late, then answers every poll
};

struct InstrumentScenario {
  // The receiver's UTC at virtual time 0 (power-up): seconds since
  // 1970-01-01 and hundredths. Its clock then runs on virtual time.
  std::int64_t start_utc_unix = 1629482849;  // 2021-08-20T18:07:29Z
  std::uint32_t start_utc_centis = 0;
  double lat_deg = -10.0;   // south negative
  double lon_deg = -140.0;  // west negative
  Nanos gnss_latency = 50 * kMs;  // from the end of a poll to the start of its answer
  GnssMode gnss_mode = GnssMode::normal;
  Nanos gnss_nofix = 0;  // nofix mode: no fix until this long after power-up
  Nanos gnss_late = 0;   // late mode: deaf and mute until this long after power-up
  bool ctd_silent = false;
  double ctd_pressure_dbar = 0.0;  // what the CTD's fast-pressure reply reads
  void describe(FieldList& f) {
    f("start_utc_unix", start_utc_unix);
    f("start_utc_centis", start_utc_centis);
    f("lat_deg", lat_deg);
    f("lon_deg", lon_deg);
    f("gnss_latency", gnss_latency);
    f("gnss_mode", gnss_mode);
    f("gnss_nofix", gnss_nofix);
    f("gnss_late", gnss_late);
    f("ctd_silent", ctd_silent);
    f("ctd_pressure_dbar", ctd_pressure_dbar);
  }
};

// "normal", "silent", "nofix", "garbled", "overlong", "longlines", "binary", "chatter", "late".
bool parse_gnss_mode(const std::string& text, GnssMode& out);
const char* gnss_mode_name(GnssMode m);

class GnssReceiver;
class CtdSensor;

// Sets both models for the scenario and attaches them: the receiver to
// USART1, the CTD to USART2. May be called again to change the scenario.
void attach_instruments(const InstrumentScenario& s);
GnssReceiver& gnss_receiver();
CtdSensor& ctd_sensor();

}  // namespace sim
