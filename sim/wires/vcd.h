// A value-change dump (IEEE 1364 VCD) of one-bit signals on virtual time,
// as GTKWave and PulseView read it. Time is in microseconds, the resolution
// of an ordinary logic analyser: a 9600-baud bit is 104 of them.
//
// Changes may be given ahead of time (a character's bits are known when it
// starts); they are held back until virtual time has passed them, so the
// file stays in time order whatever else changes meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <queue>
#include <string>
#include <vector>

#include "sim/core/mcu.h"

namespace wires {

class Vcd {
 public:
  ~Vcd();
  // Creates the file (a FIFO without a reader is refused, not waited
  // for); false with the reason in *err.
  bool open(const std::string& path, std::string* err);
  // Before begin(): declares a signal with its value at time 0.
  int add(const std::string& name, bool initial);
  // Writes the header and the values at time 0.
  void begin();
  // Signal sig takes value v at virtual time t (not before now).
  void change(int sig, sim::Nanos t, bool v);
  // Writes everything held, then the end time, and closes the file.
  // Returns why the file could not be written whole, empty when it was.
  std::string finish(sim::Nanos end);
  bool is_open() const { return f_ != nullptr; }

 private:
  struct Change {
    std::uint64_t us;
    std::uint64_t seq;
    int sig;
    bool v;
    bool operator>(const Change& o) const { return us != o.us ? us > o.us : seq > o.seq; }
  };
  void flush_before(std::uint64_t us);
  void write_time(std::uint64_t us);
  std::string id(int sig) const;

  std::FILE* f_ = nullptr;
  std::vector<std::string> names_;
  std::vector<bool> value_;  // as last written
  std::priority_queue<Change, std::vector<Change>, std::greater<Change>> held_;
  std::uint64_t seq_ = 0;
  std::uint64_t written_at_ = 0;
  bool time_written_ = false;
};

// Opens an output file for writing, created or emptied; a FIFO without a
// reader is refused (not waited for). nullptr with the reason in *err.
std::FILE* open_output(const std::string& path, std::string* err);
// Flushes and closes an output file; returns why it could not be written
// whole (the OS's words), empty when it was.
std::string close_file(std::FILE* f);

}  // namespace wires
