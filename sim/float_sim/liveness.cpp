#include "liveness.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "sim/core/mcu.h"

namespace floatsim::liveness {

namespace {

// Plain data only: start() runs before ordinary static constructors, which
// would otherwise reset what it set.
EndRun end_run_fn = nullptr;
Limits limits;
std::atomic<int> pending_signal{0};
std::atomic<std::uint64_t> beats{0};
bool ending = false;  // firmware thread only
sim::Nanos still_at = 0;
std::uint64_t still_calls = 0;

// Async-signal-safe: only write() and _exit().
void say_and_exit(const char* text, int status) {
  const ssize_t n = ::write(2, text, std::strlen(text));
  (void)n;
  ::_exit(status);
}

void on_signal(int sig) {
  int none = 0;
  // A second signal while the first waits: the user means it.
  if (!pending_signal.compare_exchange_strong(none, sig))
    say_and_exit("float-sim: second signal, ending at once\n", status_for_signal(sig));
}

const char* signal_words(int sig) {
  return sig == SIGINT ? "interrupted (SIGINT)" : sig == SIGHUP ? "hung up (SIGHUP)" : "terminated (SIGTERM)";
}

void act_on_signal() {
  const int sig = pending_signal.load();
  ending = true;
  end_run_fn(status_for_signal(sig), signal_words(sig));
}

bool debugger_attached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  }
  return false;
}

// Counts its own wake-ups rather than reading the wall clock, so a process
// stopped by the shell (Ctrl-Z) is not found stalled when it goes on.
void watchdog() {
  constexpr auto kTick = std::chrono::milliseconds(250);
  constexpr unsigned kTicksPerSecond = 4;
  constexpr unsigned kSignalGrace = 2 * kTicksPerSecond;
  unsigned signal_ticks = 0, still_ticks = 0;
  std::uint64_t last_beats = beats.load();
  for (;;) {
    std::this_thread::sleep_for(kTick);
    const int sig = pending_signal.load();
    if (sig != 0 && ++signal_ticks > kSignalGrace) {
      say_and_exit(sig == SIGINT   ? "float-sim: interrupted (SIGINT); the firmware runs without waiting, "
                                     "ended without the summary\n"
                   : sig == SIGHUP ? "float-sim: hung up (SIGHUP); the firmware runs without waiting, "
                                     "ended without the summary\n"
                                   : "float-sim: terminated (SIGTERM); the firmware runs without waiting, "
                                     "ended without the summary\n",
                   status_for_signal(sig));
    }
    const std::uint64_t b = beats.load();
    if (b != last_beats) {
      last_beats = b;
      still_ticks = 0;
    } else if (++still_ticks >= limits.stall_host_seconds * kTicksPerSecond) {
      if (debugger_attached()) {
        still_ticks = 0;
        continue;
      }
      char text[200];
      std::snprintf(text, sizeof text,
                    "float-sim: the firmware stalled: virtual time has not moved for %u s of host time "
                    "(a loop that never waits)\n",
                    limits.stall_host_seconds);
      say_and_exit(text, kStatusStalled);
    }
  }
}

}  // namespace

int status_for_signal(int sig) { return 128 + sig; }

void start(EndRun end_run, Limits l) {
  end_run_fn = end_run;
  limits = l;
  still_at = sim::mcu().now();
  still_calls = 0;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  std::thread(watchdog).detach();
}

void poll() {
  if (ending || !end_run_fn) return;
  if (pending_signal.load(std::memory_order_relaxed) != 0) act_on_signal();
  const sim::Nanos now = sim::mcu().now();
  if (now != still_at) {
    still_at = now;
    still_calls = 0;
    return;
  }
  if (++still_calls >= limits.stall_calls) {
    ending = true;
    end_run_fn(kStatusStalled, "the firmware stalled: " + std::to_string(still_calls) +
                                   " console writes while virtual time stood still (a loop that never waits)");
  }
}

void heartbeat() {
  // One writer, this thread: no locked read-modify-write needed.
  beats.store(beats.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!ending && pending_signal.load(std::memory_order_relaxed) != 0) act_on_signal();
}

}  // namespace floatsim::liveness
