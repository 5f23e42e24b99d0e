// float-sim's links to the world outside its process: instrument ports
// (--gnss-port, --ctd-port), the instrument server (--serve-instruments),
// and the trace of the wires (--vcd).
#pragma once

#include <string>

#include "event_log.h"
#include "options.h"

namespace floatsim {

// Opens the ports given, before anything else is touched. Returns a
// one-line error text when a port cannot be opened or configured (the
// caller ends with status 2), empty otherwise.
std::string open_ports(const Options& o);
// Puts the open ports in the place of their instrument models, once the
// board is wired.
void attach_ports();

// Starts the trace when one is asked for. Error text as above.
std::string start_trace(const Options& o);
// Completes the trace file; called on every way a run ends.
// Returns why the trace could not be written whole, empty when it was.
std::string end_trace();

// Serves the instrument models to other programs in real time, until
// SIGINT or SIGTERM (status 0). A server end that cannot be set up ends
// with status 2. With the watch's event log open, a third end takes the
// firmware's console, and the log gets what a run's would from the
// console and the links; it is completed on the way out (74 when it
// could not be written whole).
[[noreturn]] void serve_instruments(const Options& o, RunWatch& watch);

}  // namespace floatsim
