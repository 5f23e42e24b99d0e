// Keeps a run answerable when the firmware stops letting virtual time pass.
//
// The deadline, Ctrl-C and SIGTERM are normally seen on the virtual clock
// (housekeeping events). A firmware loop that never waits starves them: its
// clock stands still, so neither the deadline nor the next housekeeping ever
// comes. Two guards catch that:
//  - poll(), on the paths such a loop still calls (the console), acts on a
//    signal at once and counts the calls made while virtual time stands
//    still; stall_calls of them end the run as stalled. A count, not host
//    seconds, so the verdict and the console are the same on every machine
//    and under the sanitizers.
//  - a host thread, for a loop that calls nothing at all: it ends the
//    process when a signal has not been acted on within a few seconds, and
//    when virtual time has not moved for stall_host_seconds (unless a
//    debugger is attached: a run stopped at a breakpoint is not stalled).
#pragma once

#include <cstdint>
#include <string>

namespace floatsim::liveness {

constexpr int kStatusStalled = 3;

struct Limits {
  // Console writes at one virtual instant. A normal run makes at most a few
  // hundred (one sector's worth of config lines); the looped config file
  // that motivated this makes hundreds of thousands.
  std::uint64_t stall_calls = 100000;
  // Host seconds without virtual time moving, for a loop that calls nothing.
  unsigned stall_host_seconds = 60;
};

// Must not return: ends the process with the status given.
using EndRun = void (*)(int status, const std::string& why);

// Installs the SIGINT, SIGTERM and SIGHUP handlers and starts the host watchdog.
void start(EndRun end_run, Limits limits = {});
// On a path the firmware keeps calling. Cheap: a compare and a count.
void poll();
// From an event on the virtual clock: virtual time moves, and a signal is
// acted on there too.
void heartbeat();

// 128 + the signal's number, as shells report a process ended by it.
int status_for_signal(int sig);

}  // namespace floatsim::liveness
