// A recorded receiver: replays a log of what a GNSS receiver sent (NMEA
// sentences, UBX frames, whatever else was on the line, byte for byte) at
// the recording's own pace, and answers the PUBX polls from the latest fix
// the recording has given so far.
//
// Pacing: the log is cut into epochs, one per navigation solution. When its
// sentences carry a time (RMC, GGA, GLL, ZDA, ...), a sentence with another
// time of day starts the next epoch, which goes out as many seconds after
// the one before as the two times are apart (a wrap at midnight counts
// forward; a step backwards or of more than an hour is taken as one
// second). A log without times is cut where its first kind of sentence comes
// again, one second per epoch. The first epoch starts at virtual time 0, as
// from a receiver powered up with the board; after the last one the
// recorded receiver falls quiet but still answers polls.
//
// Polls: "$PUBX,04*37" and "$PUBX,00*33" with their line end, answered after
// the reply latency. The time comes from the latest RMC or ZDA (date and
// time) or GGA/GLL (time of day, on the latest date), the position from the
// latest GGA with a fix or RMC marked valid. A time poll that comes before
// the recording has given any date and time is answered as soon as it does,
// as a receiver answers once it has navigated; a position poll before any
// fix gets the receiver's no-fix answer (NF, zero position).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/mcu.h"
#include "far_queue.h"
#include "sim/periph/uart_model.h"

namespace sim {

class GnssReplay : public UartPeer {
 public:
  // One epoch of the recording: when it goes out (since the start), and its
  // pieces in order: sentences with their line ends, UBX frames, and any
  // other bytes as they were recorded.
  struct Epoch {
    Nanos at = 0;
    std::vector<std::string> pieces;
    void describe(FieldList& f) {
      f("at", at);
      f("pieces", pieces);
    }
  };

  explicit GnssReplay(UartModel& link) : link_(link) {}

  // Cuts a recording into epochs; false (with a reason) when it holds no
  // sentence at all.
  static bool parse(const std::string& log, std::vector<Epoch>& out, std::string* why);
  // Reads and parses the file; the reason names the path on failure.
  static bool load(const std::string& path, std::vector<Epoch>& out, std::string* why);

  // Takes the recording and starts it now (virtual time 0 in a run). Earlier
  // state, timers and queued bytes are dropped.
  void start(std::vector<Epoch> epochs, Nanos latency);

  // What the recording has said so far.
  bool has_time() const { return utc_centis_.has_value(); }
  std::int64_t utc_centis() const { return utc_centis_.value_or(0); }
  bool has_fix() const { return fix_; }
  double lat_deg() const { return lat_; }
  double lon_deg() const { return lon_; }
  std::size_t epochs_sent() const { return next_epoch_; }
  std::size_t epochs() const { return epochs_.size(); }
  std::uint64_t polls_heard() const { return polls_; }

  // The answers as the recorded receiver would give them now.
  std::string pubx04() const;
  std::string pubx00() const;

  void on_char(std::uint8_t c) override;
  void on_far_idle() override { send_next(); }

  // Power-on: no recording, nothing heard or queued.
  void reset(const Reset& r);
  void describe(FieldList& f);

 private:
  void play_epoch(std::uint64_t gen);
  void learn(const std::string& sentence);
  void answer(bool time_query);
  void send_next() { far_send_next(link_, replies_q_, replay_q_); }

  UartModel& link_;
  std::vector<Epoch> epochs_;
  static constexpr Nanos kLatency = 50 * kMs;  // until a recording says
  Nanos latency_ = kLatency;
  Nanos start_ = 0;
  std::size_t next_epoch_ = 0;
  std::uint64_t gen_ = 0;
  std::string inbuf_;
  std::deque<std::string> replies_q_, replay_q_;
  std::optional<std::int64_t> utc_centis_;  // latest date and time, since 1970
  std::optional<std::int64_t> day_;          // latest date, days since 1970
  bool fix_ = false;
  double lat_ = 0.0, lon_ = 0.0;
  int waiting_time_polls_ = 0;
  std::uint64_t polls_ = 0;
};

// The recorded receiver on USART1, built on first use.
GnssReplay& gnss_replay();

}  // namespace sim
