// Plays a firmware that stops letting virtual time pass, under float-sim's
// liveness guards, so the guards can be tried whatever the firmware does.
//   console-spin  prints for ever at one virtual instant
//   silent-spin   computes for ever, calling nothing
//   busy          the same, with a host stall limit too long to matter
//   waiting       prints often but lets time pass; ends by itself
//   wait-forever  the same, until a signal ends it
// "ready" on standard output says the guards are armed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/core/mcu.h"
#include "sim/float_sim/liveness.h"

namespace {

[[noreturn]] void end_run(int status, const std::string& why) {
  std::fprintf(stderr, "probe ended: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

void beat() {
  floatsim::liveness::heartbeat();
  sim::mcu().schedule_in(100 * sim::kMs, beat);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string mode = argv[1];
  floatsim::liveness::Limits limits;
  limits.stall_calls = 1000;
  limits.stall_host_seconds = mode == "silent-spin" ? 1 : 3600;
  floatsim::liveness::start(end_run, limits);
  sim::mcu().schedule_in(100 * sim::kMs, beat);
  std::puts("ready");
  std::fflush(stdout);
  if (mode == "console-spin") {
    for (;;) floatsim::liveness::poll();
  }
  if (mode == "silent-spin" || mode == "busy") {
    volatile std::uint64_t n = 0;
    for (;;) n = n + 1;
  }
  if (mode == "waiting" || mode == "wait-forever") {
    // Just under the limit at each instant, many instants over.
    for (int i = 0; mode == "wait-forever" || i < 2000; ++i) {
      for (int k = 0; k < 999; ++k) floatsim::liveness::poll();
      sim::mcu().advance_by(1 * sim::kMs);
    }
    return 0;
  }
  return 2;
}
