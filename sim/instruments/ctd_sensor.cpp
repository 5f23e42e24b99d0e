#include "ctd_sensor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim {

namespace {
constexpr std::size_t kMaxCommand = 64;
}

std::string CtdSensor::answer_to(const std::string& command) {
  std::string c = command;
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (c.empty()) return "S>";
  if (c == "fp") {
    char line[32];
    std::snprintf(line, sizeof line, "%8.2f\r\nS>", pressure_);
    return line;
  }
  if (c.rfind("startprofile", 0) == 0) {
    profiling_ = true;
    return "profile started\r\nS>";
  }
  if (c == "stopprofile") {
    profiling_ = false;
    return "profile stopped\r\nS>";
  }
  return "?cmd S>";
}

void CtdSensor::reset(const Reset& r) {
  if (r.phase != ResetPhase::reset) return;
  silent_ = false;
  pressure_ = 0.0;
  latency_ = kReplyLatency;
  cmd_.clear();
  profiling_ = false;
  commands_ = 0;
  last_command_.clear();
}

void CtdSensor::describe(FieldList& f) {
  f("silent", silent_);
  f("pressure", pressure_);
  f("latency", latency_);
  f("cmd", cmd_);
  f("profiling", profiling_);
  f("commands", commands_);
  f("last_command", last_command_);
}

void CtdSensor::on_char(std::uint8_t c) {
  if (silent_) return;
  const char ch = static_cast<char>(c);
  link_.far_send(std::string(1, ch));  // the echo
  if (ch == '\n') return;              // a terminal's line feed means nothing here
  if (ch != '\r') {
    if (cmd_.size() < kMaxCommand) cmd_ += ch;
    return;
  }
  ++commands_;
  last_command_ = cmd_;
  const std::string reply = answer_to(cmd_);
  cmd_.clear();
  mcu().schedule_in(latency_, [this, reply] {
    if (!silent_) link_.far_send(reply);
  });
}

}  // namespace sim
