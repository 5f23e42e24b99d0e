#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace floatsim {

namespace {
constexpr auto kRedraw = std::chrono::milliseconds(200);

void hms(char* b, std::size_t n, sim::Nanos t) {
  const unsigned long long s = t / sim::kSec;
  std::snprintf(b, n, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
}
}  // namespace

void Progress::start(sim::Nanos duration, bool on_terminal) {
  on_ = on_terminal;
  duration_ = duration;
  start_ = last_ = std::chrono::steady_clock::now();
}

void Progress::update(sim::Nanos now) {
  if (!on_) return;
  const auto host = std::chrono::steady_clock::now();
  if (host - last_ < kRedraw) return;
  last_ = host;
  const double host_s = std::chrono::duration<double>(host - start_).count();
  char t[32], line[160];
  hms(t, sizeof t, now);
  const double speed = host_s > 0 ? static_cast<double>(now) / 1e9 / host_s : 0.0;
  if (duration_ == sim::kNever) {
    std::snprintf(line, sizeof line, "\rfloat-sim: %s simulated, %.0fx real time\033[K", t, speed);
  } else {
    std::snprintf(line, sizeof line, "\rfloat-sim: %s simulated, %3.0f%% of the run, %.0fx real time\033[K", t,
                  100.0 * static_cast<double>(now) / static_cast<double>(duration_), speed);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace floatsim
