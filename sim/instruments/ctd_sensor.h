// A Sea-Bird SBE41cp CTD at the far end of the CTD link. Like the sensor on
// its serial line it echoes every character it receives and acts on a
// command at its carriage return: "fp" answers with the pressure (leading
// blanks, two decimals) and the "S>" prompt, "startprofile..." with
// "profile started". A silent sensor hears nothing and says nothing.
#pragma once

#include <cstdint>
#include <string>

#include "sim/periph/uart_model.h"

namespace sim {

class CtdSensor : public UartPeer {
 public:
  explicit CtdSensor(UartModel& link) : link_(link) {}

  void set_silent(bool silent) { silent_ = silent; }
  bool silent() const { return silent_; }
  void set_pressure(double dbar) { pressure_ = dbar; }
  double pressure() const { return pressure_; }
  // From a command's carriage return to the start of its answer.
  void set_reply_latency(Nanos t) { latency_ = t; }

  // The answer to a command line (without its carriage return).
  std::string answer_to(const std::string& command);

  bool profiling() const { return profiling_; }
  // Board power cycle: back at the defaults, no command half heard, not
  // profiling.
  void reset(const Reset& r);
  void describe(FieldList& f);

  std::uint64_t commands_heard() const { return commands_; }
  const std::string& last_command() const { return last_command_; }

  void on_char(std::uint8_t c) override;

 private:
  UartModel& link_;
  bool silent_ = false;
  double pressure_ = 0.0;
  static constexpr Nanos kReplyLatency = 20 * kMs;
  Nanos latency_ = kReplyLatency;
  std::string cmd_;
  bool profiling_ = false;
  std::uint64_t commands_ = 0;
  std::string last_command_;
};

}  // namespace sim
