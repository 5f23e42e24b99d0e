// A u-blox GNSS receiver at the far end of the GNSS link. It answers the
// PUBX,04 (time of day) and PUBX,00 (position) polls the way the receiver
// family does, from its own UTC clock (set by the scenario, running on
// virtual time) and the scenario's position, after a reply latency. Polls
// are taken only with a valid checksum and a line end; anything else it
// hears is ignored, as the receiver does.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "scenario.h"
#include "far_queue.h"
#include "sim/periph/uart_model.h"

namespace sim {

class GnssReceiver : public UartPeer {
 public:
  explicit GnssReceiver(UartModel& link) : link_(link) {}

  // Takes the scenario; the chatter (when its mode asks for it) starts at
  // once, as from a receiver powered up with the board, and comes every
  // second.
  void configure(const InstrumentScenario& s);
  const InstrumentScenario& scenario() const { return sc_; }
  // Changes the receiver's mood while it runs (a timed event of a run): the
  // next answer follows the new mood; chatter starts or stops at once; a
  // silent receiver drops what it has not yet sent.
  void set_mood(GnssMode m);
  GnssMode mood() const { return sc_.gnss_mode; }
  // nofix mood: no fix until this virtual time.
  void set_nofix_until(Nanos t) { sc_.gnss_nofix = t; }
  // late mood: deaf and mute until this virtual time.
  void set_late_until(Nanos t) { sc_.gnss_late = t; }
  // Neither hears nor says anything now (silent, or late and not yet up).
  bool deaf() const;
  // From the end of a poll to the start of its answer; takes the next poll.
  void set_latency(Nanos t) { sc_.gnss_latency = t; }

  // The receiver's UTC now, in hundredths of a second since 1970.
  std::int64_t utc_centis() const;
  std::int64_t utc_seconds() const;
  bool has_fix() const;
  // The answers as the receiver would build them now.
  std::string pubx04() const;
  std::string pubx00() const;
  // One second's unsolicited sentences, as a factory-default receiver sends them.
  std::string chatter_burst() const;

  // An over-long run without a line feed (overlong mode), in bytes.
  void set_overlong_length(std::size_t n) { overlong_length_ = n; }
  // The line ahead of each answer in the longlines mood, line end included.
  static constexpr std::size_t kLongLine = 1000;
  // The n-th run of binary output (binary mood): one to three UBX-like
  // frames, none of whose bytes is a line feed.
  static std::string binary_run(std::uint64_t n);

  // Board power cycle: the receiver back at the default scenario.
  void reset(const Reset& r);
  void describe(FieldList& f);

  std::uint64_t polls_heard() const { return polls_; }
  std::uint64_t replies_sent() const { return replies_; }

  void on_char(std::uint8_t c) override;
  void on_far_idle() override { send_next(); }

 private:
  void take_line(const std::string& line);
  void answer(bool time_query);
  std::string garble(std::string s);
  void send_next() { far_send_next(link_, replies_q_, chatter_q_); }
  void chatter_tick(std::uint64_t gen);
  void start_chatter();
  std::string hms(std::int64_t unix_s) const;

  UartModel& link_;
  InstrumentScenario sc_;
  std::uint64_t gen_ = 0;  // bumps on configure: old timers stop
  std::uint64_t chatter_gen_ = 0;  // bumps when chatter starts: an older timer stops
  std::string inbuf_;
  std::deque<std::string> replies_q_;
  std::deque<std::string> chatter_q_;
  static constexpr std::size_t kOverlongLength = 200;
  std::size_t overlong_length_ = kOverlongLength;
  std::uint64_t polls_ = 0, replies_ = 0, garbled_ = 0, binary_runs_ = 0;
};

}  // namespace sim
