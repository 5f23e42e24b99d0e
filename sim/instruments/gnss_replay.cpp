/*
 * Turns a byte-for-byte receiver log into timed epochs, plays them on the link, and answers PUBX
 * polls from what the played sentences have taught it. parse cuts the log into pieces (NMEA lines,
 * UBX frames, stray bytes) and groups them into epochs, and load wraps it for a file. start drops
 * all earlier state and chains play_epoch timers; each feeds its pieces through learn, which
 * updates time, date and fix, and onto the replay queue. on_char collects polls and answer
 * schedules the replies, and both queues share the link through far_send_next after each queueing
 * and whenever the far end goes idle. Every timer carries the generation it was scheduled under
 * and does nothing once start has bumped gen_.
 */
#include "gnss_replay.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "nmea.h"
#include "sim/core/start_order.h"

namespace sim {

namespace {

// Centiseconds in a day: added to a backward step in time of day, and the day factor in learn.
constexpr std::int64_t kCentisPerDay = 86400 * 100;
// Epoch gaps longer than this are paced as one second.
constexpr std::int64_t kLongestGap = 3600 * 100;  // centiseconds
// The receiver's clock bias and drift in its PUBX,04 answer: the values the
// receiver model gives at power-up (the recording does not hold them).
constexpr long long kClockBias = 495176;
constexpr double kClockDrift = 342.504;
constexpr int kTimePulseGranularity = 21;
// Longest poll line kept; a longer run is thrown away (see on_char).
constexpr std::size_t kMaxInputLine = 256;

// Splits a body at every comma and keeps empty fields. The result always has at least one element,
// so f[0] is safe even for an empty body. Example: "GPGLL,,A" gives "GPGLL", "", "A".
std::vector<std::string> fields_of(const std::string& body) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = body.find(',', start);
    f.push_back(body.substr(start, comma - start));
    if (comma == std::string::npos) return f;
    start = comma + 1;
  }
}

// "GPRMC" -> "RMC"; "PUBX" stays.
std::string kind_of(const std::string& tag) { return tag.size() == 5 ? tag.substr(2) : tag; }

// True when n characters from position from exist and all are decimal digits; bytes past them are
// not looked at.
bool all_digits(const std::string& s, std::size_t from, std::size_t n) {
  if (s.size() < from + n) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Two-digit decimal at position at; the caller must have checked both characters are digits.
int two(const std::string& s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// "hhmmss" or "hhmmss.s..." -> centiseconds of the day.
std::optional<std::int64_t> time_of_day(const std::string& f) {
  // Example: "123456.78" gives (12*3600 + 34*60 + 56)*100 + 78 = 4529678. A seconds value of 60
  // passes. Digits past the hundredths are ignored, and a non-digit after the point adds nothing.
  if (!all_digits(f, 0, 6)) return std::nullopt;
  const int h = two(f, 0), m = two(f, 2), s = two(f, 4);
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  int centis = 0;
  if (f.size() > 7 && f[6] == '.') {
    if (all_digits(f, 7, 1)) centis += (f[7] - '0') * 10;
    if (all_digits(f, 8, 1)) centis += f[8] - '0';
  }
  return (static_cast<std::int64_t>(h) * 3600 + m * 60 + s) * 100 + centis;
}

// Which field holds the time of day, for the sentences that carry one.
int time_field(const std::string& kind) {
  // Field index counted after the tag, which is field 0.
  if (kind == "RMC" || kind == "GGA" || kind == "ZDA" || kind == "GNS" || kind == "GBS" || kind == "GST")
    return 1;
  if (kind == "GLL") return 5;
  return -1;
}

// A checked sentence's time of day, if it carries one.
std::optional<std::int64_t> sentence_time(const std::string& piece, std::string* kind_out) {
  std::string body;
  // Only sentences with a good checksum get a kind and a time; kind_out is not written otherwise.
  if (!nmea::valid(piece, &body)) return std::nullopt;
  const std::vector<std::string> f = fields_of(body);
  const std::string kind = kind_of(f[0]);
  if (kind_out) *kind_out = kind;
  const int i = time_field(kind);
  // A sentence too short to reach its time field has no time.
  if (i < 0 || static_cast<std::size_t>(i) >= f.size()) return std::nullopt;
  return time_of_day(f[static_cast<std::size_t>(i)]);
}

// "ddmm.mmmm" or "dddmm.mmmm" with its hemisphere, in degrees.
std::optional<double> angle(const std::string& v, const std::string& hemi) {
  if (v.empty() || hemi.size() != 1) return std::nullopt;
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  // The whole text must be one non-negative finite number.
  if (end == v.c_str() || *end != '\0' || !std::isfinite(x) || x < 0) return std::nullopt;
  // Example: "4807.038" with "N" gives 48 + 7.038/60, about 48.1173 degrees.
  const double deg = std::floor(x / 100.0) + std::fmod(x, 100.0) / 60.0;
  if (hemi == "S" || hemi == "W") return -deg;
  if (hemi == "N" || hemi == "E") return deg;
  return std::nullopt;
}

// Example: 4529678 gives "123456.78". Callers reduce to one day first.
std::string hms(std::int64_t centis_of_day) {
  const std::int64_t s = centis_of_day / 100;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d.%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60), static_cast<int>(centis_of_day % 100));
  return buf;
}

}  // namespace

bool GnssReplay::parse(const std::string& log, std::vector<Epoch>& out, std::string* why) {
  // The recording in pieces, each with its kind (for a log without times).
  struct Piece {
    std::string bytes;
    std::string kind;
    std::optional<std::int64_t> tod;
  };
  std::vector<Piece> pieces;
  std::size_t i = 0;
  std::size_t messages = 0;
  // First pass: each step takes the piece starting at i and moves i past it, so every byte of the
  // log lands in one piece, in order.
  while (i < log.size()) {
    const auto at_ubx = [&](std::size_t k) {
      return k + 1 < log.size() && static_cast<unsigned char>(log[k]) == 0xB5 && log[k + 1] == 0x62;
    };
    Piece p;
    if (log[i] == '$') {
      // A sentence runs through its line feed, or to the end of the log. An invalid one still
      // counts as a message but has no kind or time.
      const std::size_t nl = log.find('\n', i);
      const std::size_t end = nl == std::string::npos ? log.size() : nl + 1;
      p.bytes = log.substr(i, end - i);
      p.tod = sentence_time(p.bytes, &p.kind);
      ++messages;
      i = end;
    } else if (at_ubx(i) && i + 6 <= log.size()) {
      // The payload length is little-endian in bytes 4 and 5. The frame is 6 header bytes, the
      // payload and 2 checksum bytes, clipped at the end of the log. Example: 0x10 0x00 gives len
      // 16 and a 24-byte frame.
      const std::size_t len = static_cast<unsigned char>(log[i + 4]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(log[i + 5])) << 8;
      const std::size_t end = std::min(log.size(), i + 8 + len);
      // The kind names class and id, so a log without times can also be cut on a repeating UBX
      // frame.
      char kind[16];
      std::snprintf(kind, sizeof kind, "UBX %02X %02X", static_cast<unsigned char>(log[i + 2]),
                    static_cast<unsigned char>(log[i + 3]));
      p.kind = kind;
      p.bytes = log.substr(i, end - i);
      ++messages;
      i = end;
    } else {
      // Stray bytes run up to the next '$' or UBX sync. They get no kind and never start an epoch.
      std::size_t end = i + 1;
      while (end < log.size() && log[end] != '$' && !at_ubx(end)) ++end;
      p.bytes = log.substr(i, end - i);
      i = end;
    }
    pieces.push_back(std::move(p));
  }
  // Stray bytes alone are not a recording.
  if (messages == 0) {
    if (why) *why = "holds no NMEA sentence or UBX frame";
    return false;
  }

  // Second pass: one timed piece anywhere makes the whole log paced by times of day. Untimed
  // pieces then just join the current epoch.
  bool timed = false;
  for (const Piece& p : pieces) timed = timed || p.tod.has_value();
  out.clear();
  out.push_back(Epoch{});
  std::optional<std::int64_t> epoch_tod;
  std::string first_kind;
  for (const Piece& p : pieces) {
    bool next = false;
    Nanos step = kSec;
    if (timed && p.tod) {
      // A first time only sets the reference, and a repeat of the same time stays in the epoch.
      if (epoch_tod && *p.tod != *epoch_tod) {
        next = true;
        std::int64_t gap = *p.tod - *epoch_tod;
        // Example: 235959.00 then 000000.00 gives -8639900, plus a day 100, so one second.
        // 120001.00 then 120000.00 gives -100 plus a day, over an hour, so step keeps its one
        // second.
        if (gap < 0) gap += kCentisPerDay;
        if (gap <= kLongestGap) step = gap * 10 * kMs;
      }
      epoch_tod = p.tod;
    } else if (!timed && !p.kind.empty()) {
      if (first_kind.empty()) first_kind = p.kind;
      else if (p.kind == first_kind) next = true;
    }
    // A new epoch opens only when the current one has pieces, so none is empty; its time is the
    // previous epoch's plus the step.
    if (next && !out.back().pieces.empty()) out.push_back(Epoch{out.back().at + step, {}});
    out.back().pieces.push_back(p.bytes);
  }
  return true;
}

bool GnssReplay::load(const std::string& path, std::vector<Epoch>& out, std::string* why) {
  // Binary mode keeps every byte, CR and UBX payloads included, as recorded.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (why) *why = "cannot read receiver recording " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  if (!parse(log, out, &reason)) {
    if (why) *why = "receiver recording " + path + " " + reason;
    return false;
  }
  return true;
}

void GnssReplay::start(std::vector<Epoch> epochs, Nanos latency) {
  epochs_ = std::move(epochs);
  latency_ = latency;
  // Epoch times are offsets from this instant; each timer is set against it, not against the
  // previous timer, so pacing does not drift.
  start_ = mcu().now();
  next_epoch_ = 0;
  // The new generation makes every pending play_epoch and reply timer from before return without
  // effect.
  ++gen_;
  inbuf_.clear();
  replies_q_.clear();
  replay_q_.clear();
  utc_centis_.reset();
  day_.reset();
  fix_ = false;
  lat_ = lon_ = 0.0;
  waiting_time_polls_ = 0;
  polls_ = 0;
  // An empty recording schedules nothing, but polls are still heard.
  if (epochs_.empty()) return;
  const std::uint64_t gen = gen_;
  mcu().schedule_at(start_ + epochs_[0].at, [this, gen] { play_epoch(gen); });
}

void GnssReplay::play_epoch(std::uint64_t gen) {
  // Stale timers and a call after the last epoch do nothing.
  if (gen != gen_ || next_epoch_ >= epochs_.size()) return;
  for (const std::string& p : epochs_[next_epoch_].pieces) {
    // Each piece is learned before it is queued, so a reply built later reflects it. Pieces that
    // are not sentences teach nothing.
    learn(p);
    replay_q_.push_back(p);
  }
  ++next_epoch_;
  send_next();
  // Held time polls are answered now, each after its own latency from this moment.
  if (has_time()) {
    for (; waiting_time_polls_ > 0; --waiting_time_polls_) answer(true);
  }
  // Chains the next epoch; after the last one nothing more is sent.
  if (next_epoch_ < epochs_.size())
    mcu().schedule_at(start_ + epochs_[next_epoch_].at, [this, gen] { play_epoch(gen); });
}

void GnssReplay::learn(const std::string& piece) {
  std::string body;
  // Only well-formed sentences with a good checksum teach anything.
  if (piece.empty() || piece[0] != '$' || !nmea::valid(piece, &body)) return;
  const std::vector<std::string> f = fields_of(body);
  const std::string kind = kind_of(f[0]);
  const auto field = [&](std::size_t k) { return k < f.size() ? f[k] : std::string(); };
  // A time of day becomes a full UTC time only once a date has been seen; until then has_time
  // stays false.
  const auto take_time = [&](const std::string& t) {
    const auto tod = time_of_day(t);
    if (tod && day_) utc_centis_ = *day_ * kCentisPerDay + *tod;
  };
  // Latitude and its hemisphere come first, then longitude and its hemisphere. Both must parse, or
  // the fix is left as it was. Once set, fix_ stays true until start.
  const auto take_position = [&](std::size_t lat_at) {
    const auto la = angle(field(lat_at), field(lat_at + 1));
    const auto lo = angle(field(lat_at + 2), field(lat_at + 3));
    if (!la || !lo) return;
    fix_ = true;
    lat_ = *la;
    lon_ = *lo;
  };
  if (kind == "RMC") {
    // The date field is ddmmyy with the year taken as 2000 plus yy. It is read before the time, so
    // one RMC gives both.
    const std::string d = field(9);
    if (all_digits(d, 0, 6) && d.size() == 6)
      day_ = nmea::days_from_civil(2000 + two(d, 4), two(d, 2), two(d, 0));
    take_time(field(1));
    if (field(2) == "A") take_position(3);
  } else if (kind == "ZDA") {
    const std::string dd = field(2), mm = field(3), yyyy = field(4);
    if (all_digits(dd, 0, 2) && all_digits(mm, 0, 2) && all_digits(yyyy, 0, 4))
      day_ = nmea::days_from_civil(std::atoi(yyyy.c_str()), std::atoi(mm.c_str()), std::atoi(dd.c_str()));
    take_time(field(1));
  } else if (kind == "GGA") {
    take_time(field(1));
    // An empty or "0" quality field means no fix.
    if (!field(6).empty() && field(6) != "0") take_position(2);
  } else if (kind == "GLL") {
    // GLL carries its time after the position, with its status in field 6.
    take_time(field(5));
    if (field(6) == "A") take_position(1);
  }
}

std::string GnssReplay::pubx04() const {
  // Replies ask for this only once has_time is true, so c is a learned UTC time there.
  const std::int64_t c = utc_centis();
  const std::int64_t t = c / 100;
  const nmea::Civil civ = nmea::civil_from_unix(t);
  // Week and time of week count UTC seconds, with the hundredths added to the time of week.
  const nmea::WeekTime w = nmea::utc_week_time(t, static_cast<double>(c % 100) / 100.0);
  char body[128];
  // Fields: time, date as ddmmyy, time of week, week, leap seconds, then the fixed clock values.
  std::snprintf(body, sizeof body, "PUBX,04,%s,%02d%02d%02d,%.2f,%lld,%d,%lld,%.3f,%d",
                hms(c % kCentisPerDay).c_str(), civ.day, civ.month, civ.year % 100, w.tow,
                static_cast<long long>(w.week), nmea::leap_seconds(t), kClockBias, kClockDrift,
                kTimePulseGranularity);
  return nmea::sentence(body);
}

std::string GnssReplay::pubx00() const {
  const std::string time = hms(utc_centis() % kCentisPerDay);
  char body[160];
  // Before any fix the answer is the no-fix answer, with only the time filled in.
  if (!fix_) {
    std::snprintf(body, sizeof body,
                  "PUBX,00,%s,0000.00000,N,00000.00000,E,0.000,NF,5303302,3750001,0.000,0.00,0.000,,"
                  "99.99,99.99,99.99,0,0,0",
                  time.c_str());
    return nmea::sentence(body);
  }
  char ns = 'N', ew = 'E';
  // Signs go into the hemisphere letters; the other fields are fixed values.
  const std::string lat = nmea::nmea_lat(lat_, &ns);
  const std::string lon = nmea::nmea_lon(lon_, &ew);
  std::snprintf(body, sizeof body,
                "PUBX,00,%s,%s,%c,%s,%c,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0", time.c_str(),
                lat.c_str(), ns, lon.c_str(), ew);
  return nmea::sentence(body);
}

void GnssReplay::on_char(std::uint8_t c) {
  if (c == '\n') {
    std::string body;
    // The line is checked with its line feed restored. A CR before it is still in inbuf_ and
    // passes as part of a CR LF end.
    if (nmea::valid(inbuf_ + '\n', &body)) {
      // Only the bare polls count. Any other sentence, or a poll with extra fields, is ignored.
      if (body == "PUBX,04") {
        ++polls_;
        // A time poll before any date and time waits for play_epoch. A position poll is always
        // answered, with the no-fix answer if need be.
        if (has_time()) answer(true);
        else ++waiting_time_polls_;
      } else if (body == "PUBX,00") {
        ++polls_;
        answer(false);
      }
    }
    // Every line feed starts a new line, valid or not.
    inbuf_.clear();
    return;
  }
  // A line that would pass kMaxInputLine is dropped, and collection starts over at the next
  // character.
  if (inbuf_.size() < kMaxInputLine) inbuf_ += static_cast<char>(c);
  else inbuf_.clear();
}

void GnssReplay::answer(bool time_query) {
  const std::uint64_t gen = gen_;
  // The reply is built when the latency runs out, not when the poll came, so it follows any epoch
  // played meanwhile. A start in between cancels it.
  mcu().schedule_in(latency_, [this, gen, time_query] {
    if (gen != gen_) return;
    replies_q_.push_back(time_query ? pubx04() : pubx00());
    send_next();
  });
}

void GnssReplay::reset(const Reset& r) {
  // Only the reset phase acts; other phases leave everything as it is.
  if (r.phase != ResetPhase::reset) return;
  start({}, kLatency);
  // The old time's timers went with the core's queue: none is left to stop.
  start_ = 0;
  // Both return to their constructed values, as after power-on.
  gen_ = 0;
}

// Reports each member that changes at run time, under its own name.
void GnssReplay::describe(FieldList& f) {
  f("epochs", epochs_);
  f("latency", latency_);
  f("start", start_);
  f("next_epoch", next_epoch_);
  f("gen", gen_);
  f("inbuf", inbuf_);
  f("replies_q", replies_q_);
  f("replay_q", replay_q_);
  f("utc_centis", utc_centis_);
  f("day", day_);
  f("fix", fix_);
  f("lat", lat_);
  f("lon", lon_);
  f("waiting_time_polls", waiting_time_polls_);
  f("polls", polls_);
}

GnssReplay& gnss_replay() {
  // Built on first call and bound to the USART1 model, the same link gnss_receiver uses.
  static GnssReplay r(uart(1));
  return r;
}

namespace {
// At the far end of USART1 only when a run replays a recording, but on the
// board, and reset with it, from power-on.
__attribute__((init_priority(kStartDevices))) const Device replay_device("GNSS replay", gnss_replay());
}  // namespace

}  // namespace sim
