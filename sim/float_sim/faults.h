// The fault table: every fault float-sim can inject, each defined once here
// (its name, its value, its help, how it acts), in the manner of SITL's SIM_*
// parameter table. The start options (--NAME VALUE), the timed events
// (--at TIME:NAME=VALUE) and the monitor's inject command are all read from
// it, so a knob accepted in one place is accepted in the others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/mcu.h"

namespace floatsim {

// A knob's value as parsed; which fields mean something depends on the knob.
struct FaultValue {
  std::string word;          // a mood or an error kind
  std::uint64_t number = 0;  // a sector, a count, milliseconds
  sim::Nanos span = 0;       // a duration (nofix=D)
};

// What a fault needs from the run that applies it.
struct FaultContext {
  // Ends the run as a power cut, with the reason given.
  std::function<void(const std::string&)> power_cut;
};

struct Fault {
  enum Where : unsigned { kStart = 1, kLive = 2 };  // kLive: --at and the monitor
  const char* name;
  const char* value_name;  // "MODE", "S"; nullptr: the fault takes no value
  const char* help;        // lines of the --help text, without indent
  unsigned where;
  // Reads VALUE; returns why it is refused, naming what is accepted, or
  // empty when fine.
  std::string (*parse)(const std::string& text, FaultValue& out);
  void (*apply)(const FaultValue& v, const std::string& text, const FaultContext& ctx);
};

const std::vector<Fault>& fault_table();
const Fault* find_fault(const std::string& name);

// One fault with its value: "gnss=silent", "card-out".
struct FaultSetting {
  const Fault* fault = nullptr;
  std::string value;  // as given, empty for a fault that takes none
  FaultValue parsed;
  std::string text() const;  // NAME or NAME=VALUE
};

// Reads NAME[=VALUE] of a fault allowed at `where`. Returns an error text,
// empty when fine.
std::string parse_fault(const std::string& text, unsigned where, FaultSetting& out);
// Reads the value of a fault given as a start option (--NAME VALUE).
std::string parse_fault_value(const Fault& f, const std::string& value, FaultSetting& out);
// Makes the fault happen now.
void apply_fault(const FaultSetting& s, const FaultContext& ctx);

// The --help lines for the start options and for the --at events.
std::string fault_options_usage();
std::string fault_events_usage();

}  // namespace floatsim
