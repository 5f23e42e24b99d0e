// What happened in a run, on virtual time, for scripts (--events FILE: one
// JSON object per line) and for the end-of-run report.
//
// Everything is seen from the simulator's side, never from inside the
// firmware. What a model sees comes from the model: the clock set from the
// RTC, the lines on the two serial links from their wire taps, the card's
// traffic from the card, the faults from the fault layer. Only the
// firmware's own state and error lines are read from its console, in one
// table (event_log.cpp): no other reader knows the firmware's words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/mcu.h"
#include "sim/periph/rtc_model.h"

namespace floatsim {

// One JSON object: {"t": seconds, "event": name, ...fields}.
class JsonLine {
 public:
  JsonLine(sim::Nanos t, const char* event);
  JsonLine& str(const char* key, const std::string& v);
  JsonLine& num(const char* key, double v);
  JsonLine& integer(const char* key, long long v);
  JsonLine& boolean(const char* key, bool v);
  JsonLine& null(const char* key);
  JsonLine& strings(const char* key, const std::vector<std::string>& v);
  std::string text() const { return s_ + "}\n"; }
  const std::string& event() const { return event_; }

 private:
  void key(const char* k);
  std::string s_;
  std::string event_;
};

std::string json_escape(const std::string& s);

class RunWatch {
 public:
  // Opens the event log (empty path: none). Returns an error text.
  std::string open(const std::string& path);
  // Lines go out whole on every way out: signals are acted on between
  // events, never within an emit, and every end closes the log.
  void emit(const JsonLine& line);
  bool logging() const { return out_ != nullptr; }
  // Sees every event as it is emitted, logged or not (--until, the monitor).
  std::function<void(const JsonLine&)> on_emit;

  // A console line, complete, at the virtual time it was printed.
  void console_line(const std::string& line, sim::Nanos t);
  // A character on a serial link (1: GNSS, 2: CTD).
  void wire_char(int link, bool to_far, std::uint8_t c, sim::Nanos t);
  // A write of the RTC's calendar (RtcModel::on_set): the date and then the
  // time make one setting of the clock, reported once the time is written.
  void rtc_set(const sim::Calendar& before, std::uint32_t subseconds_before, bool time,
               const sim::Calendar& after, std::uint32_t subseconds_after, std::uint32_t sync_prediv,
               sim::Nanos t);
  // Returns why the log could not be written whole, empty when it was.
  std::string close();
  const std::string& path() const { return path_; }

  // What the console has shown, for the end-of-run report.
  std::uint64_t cycles = 0;
  bool clock_set = false;                // the RTC's calendar was written
  bool log_opening = false;              // the float got as far as opening its log
  bool log_made = false;                 // and finished that, well or not
  std::string mkdir_failed_dir;          // the log directory f_mkdir refused
  int mkdir_result = -1;
  std::uint64_t records_echoed = 0, records_failed = 0;
  std::uint64_t records_written = 0;     // echoed with no error before them
  std::string state;                     // the state last entered, empty before the first
  std::string log_dir, log_file;         // as the float reported making them

 private:
  struct Wire {
    std::string to_far, from_far;
  };
  void wire_line(int link, bool to_far, const std::string& text, sim::Nanos t);
  // One of the firmware's fragments or lines, matched in the table.
  void firmware_text(const std::string& text, bool prior_echo_failed, sim::Nanos t);
  std::FILE* out_ = nullptr;
  std::string path_;
  Wire wires_[3];
  std::string clock_old_;  // the calendar before a date written, until its time is
  int pending_write_error_ = -1;
  bool echo_failed_ = false;  // the last record echoed had failed to write
  bool first_cycle_ = true;
};

}  // namespace floatsim
