#include "pump.h"

#include <poll.h>

#include <cerrno>

namespace wires {

Pump::Pump() : zero_(std::chrono::steady_clock::now() - std::chrono::nanoseconds(sim::mcu().now())) {}

void Pump::service_all() {
  for (Wire* w : wires_) w->service();
}

void Pump::wait_until(sim::Nanos t) {
  const auto due = zero_ + std::chrono::nanoseconds(t);
  for (;;) {
    service_all();
    const auto left = due - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return;
    fds_.clear();
    for (const Wire* w : wires_) w->add_polls(fds_);
    // A pty without a client has nothing to poll: look again soon.
    const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(20));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::ppoll(fds_.data(), fds_.size(), &ts, nullptr);
  }
}

}  // namespace wires
