/*
 * Maps GNSS mode names to and from the enum and owns the one GNSS receiver on USART1 and the one
 * CTD sensor on USART2. It registers both as devices from power-on. attach_instruments applies a
 * run's scenario to them and then attaches each to its link.
 */
#include "scenario.h"

#include "ctd_sensor.h"
#include "gnss_receiver.h"
#include "sim/core/start_order.h"
#include "sim/periph/uart_model.h"

namespace sim {

// Linear search against gnss_mode_name, so each name is spelled in one place. out is left
// unchanged when nothing matches.
bool parse_gnss_mode(const std::string& text, GnssMode& out) {
  static const GnssMode all[] = {GnssMode::normal,   GnssMode::silent,    GnssMode::nofix,
                                 GnssMode::garbled,  GnssMode::overlong,  GnssMode::longlines,
                                 GnssMode::binary,   GnssMode::chatter,   GnssMode::late};
  for (GnssMode m : all) {
    if (text == gnss_mode_name(m)) {
      out = m;
      return true;
    }
  }
  return false;
}

const char* gnss_mode_name(GnssMode m) {
  switch (m) {
    case GnssMode::normal: return "normal";
    case GnssMode::silent: return "silent";
    case GnssMode::nofix: return "nofix";
    case GnssMode::garbled: return "garbled";
    case GnssMode::overlong: return "overlong";
    case GnssMode::longlines: return "longlines";
    case GnssMode::binary: return "binary";
    case GnssMode::chatter: return "chatter";
    case GnssMode::late: return "late";
  }
  // Reached only for values outside the listed enumerators.
  return "?";
}

GnssReceiver& gnss_receiver() {
  static GnssReceiver r(uart(1));
  return r;
}

CtdSensor& ctd_sensor() {
  static CtdSensor c(uart(2));
  return c;
}

namespace {
// Each at the far end of its link from power-on, on the board's supply.
__attribute__((init_priority(kStartDevices))) const Device gnss_device("GNSS receiver", gnss_receiver());
__attribute__((init_priority(kStartDevices))) const Device ctd_device("CTD", ctd_sensor());
}  // namespace

// Both instruments are set up before their links are attached, so each link gets an instrument
// already configured for the run.
void attach_instruments(const InstrumentScenario& s) {
  gnss_receiver().configure(s);
  ctd_sensor().set_silent(s.ctd_silent);
  ctd_sensor().set_pressure(s.ctd_pressure_dbar);
  uart(1).attach(&gnss_receiver());
  uart(2).attach(&ctd_sensor());
}

}  // namespace sim
