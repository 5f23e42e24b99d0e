#include "gnss_receiver.h"

#include <cmath>
#include <cstdio>

#include "nmea.h"

namespace sim {

namespace {
// The receiver's clock bias starts here and drifts at this rate (ns, ns/s),
// the values of a real unit's reply.
constexpr double kClockBias0 = 495176.0;
constexpr double kClockDrift = 342.504;
constexpr int kTimePulseGranularity = 21;
constexpr std::size_t kMaxInputLine = 256;
}  // namespace

void GnssReceiver::configure(const InstrumentScenario& s) {
  sc_ = s;
  ++gen_;
  inbuf_.clear();
  replies_q_.clear();
  chatter_q_.clear();
  if (sc_.gnss_mode == GnssMode::chatter) start_chatter();
}

void GnssReceiver::set_mood(GnssMode m) {
  const GnssMode was = sc_.gnss_mode;
  sc_.gnss_mode = m;
  if (m == GnssMode::chatter && was != GnssMode::chatter) start_chatter();
  if (m != GnssMode::chatter) chatter_q_.clear();
  if (m == GnssMode::silent || m == GnssMode::late) {
    replies_q_.clear();
    inbuf_.clear();
  }
}

void GnssReceiver::start_chatter() {
  const std::uint64_t gen = gen_;
  const std::uint64_t cgen = ++chatter_gen_;
  mcu().schedule_in(0, [this, gen, cgen] {
    if (cgen == chatter_gen_) chatter_tick(gen);
  });
}

// UBX framing: sync 0xB5 0x62, class, id, little-endian length, payload,
// two-byte Fletcher checksum over class to payload. The payload is a
// NAV-PVT-sized block of varying bytes ("$" among them); a frame whose
// bytes would hold a line feed is varied until none does, as the mood
// promises runs without one.
std::string GnssReceiver::binary_run(std::uint64_t n) {
  std::string run;
  const int frames = static_cast<int>(n % 3) + 1;
  for (int f = 0; f < frames; ++f) {
    std::uint32_t seed = static_cast<std::uint32_t>(n * 7919u + static_cast<std::uint64_t>(f) * 104729u + 1u);
    for (;;) {
      std::string frame = {'\xB5', '\x62', 0x01, 0x07, 92, 0};
      for (int i = 0; i < 92; ++i) {
        seed = seed * 1103515245u + 12345u;
        frame += static_cast<char>((seed >> 16) & 0xFF);
      }
      std::uint8_t a = 0, b = 0;
      for (std::size_t i = 2; i < frame.size(); ++i) {
        a = static_cast<std::uint8_t>(a + static_cast<std::uint8_t>(frame[i]));
        b = static_cast<std::uint8_t>(b + a);
      }
      frame += static_cast<char>(a);
      frame += static_cast<char>(b);
      if (frame.find('\n') == std::string::npos) {
        run += frame;
        break;
      }
    }
  }
  return run;
}

void GnssReceiver::reset(const Reset& r) {
  if (r.phase != ResetPhase::reset) return;
  configure(InstrumentScenario{});
  // The old time's timers went with the core's queue: none is left to stop.
  gen_ = chatter_gen_ = 0;
  overlong_length_ = kOverlongLength;
  polls_ = replies_ = garbled_ = binary_runs_ = 0;
}

void GnssReceiver::describe(FieldList& f) {
  f("scenario", sc_);
  f("gen", gen_);
  f("chatter_gen", chatter_gen_);
  f("inbuf", inbuf_);
  f("replies_q", replies_q_);
  f("chatter_q", chatter_q_);
  f("overlong_length", overlong_length_);
  f("polls", polls_);
  f("replies", replies_);
  f("garbled", garbled_);
  f("binary_runs", binary_runs_);
}

std::int64_t GnssReceiver::utc_centis() const {
  return sc_.start_utc_unix * 100 + sc_.start_utc_centis +
         static_cast<std::int64_t>(mcu().now() / (10 * kMs));
}

// Whole seconds, rounded down also before 1970 (integer division rounds
// toward zero, which would put -0.5 s at 00:00:00 instead of 23:59:59).
std::int64_t GnssReceiver::utc_seconds() const {
  const std::int64_t c = utc_centis();
  return c / 100 - (c % 100 < 0 ? 1 : 0);
}

// A receiver that comes up late has not yet opened its port: what the
// float sends is lost, and an answer due meanwhile is never sent.
bool GnssReceiver::deaf() const {
  return sc_.gnss_mode == GnssMode::silent || (sc_.gnss_mode == GnssMode::late && mcu().now() < sc_.gnss_late);
}

bool GnssReceiver::has_fix() const {
  return !(sc_.gnss_mode == GnssMode::nofix && mcu().now() < sc_.gnss_nofix);
}

std::string GnssReceiver::hms(std::int64_t unix_s) const {
  const nmea::Civil c = nmea::civil_from_unix(unix_s);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d.00", c.hour, c.minute, c.second);
  return buf;
}

// The answers carry the last navigation epoch: the whole second.
std::string GnssReceiver::pubx04() const {
  const std::int64_t t = utc_seconds();
  const nmea::Civil c = nmea::civil_from_unix(t);
  const nmea::WeekTime w = nmea::utc_week_time(t);
  const double elapsed_s = static_cast<double>(mcu().now()) / 1e9;
  const auto bias = static_cast<long long>(std::llround(kClockBias0 + kClockDrift * elapsed_s));
  char body[128];
  std::snprintf(body, sizeof body, "PUBX,04,%s,%02d%02d%02d,%.2f,%lld,%d,%lld,%.3f,%d", hms(t).c_str(),
                c.day, c.month, c.year % 100, w.tow, static_cast<long long>(w.week),
                nmea::leap_seconds(t), bias, kClockDrift, kTimePulseGranularity);
  return nmea::sentence(body);
}

std::string GnssReceiver::pubx00() const {
  const std::int64_t t = utc_seconds();
  char body[160];
  if (!has_fix()) {
    std::snprintf(body, sizeof body,
                  "PUBX,00,%s,0000.00000,N,00000.00000,E,0.000,NF,5303302,3750001,0.000,0.00,0.000,,"
                  "99.99,99.99,99.99,0,0,0",
                  hms(t).c_str());
    return nmea::sentence(body);
  }
  char ns = 'N', ew = 'E';
  const std::string lat = nmea::nmea_lat(sc_.lat_deg, &ns);
  const std::string lon = nmea::nmea_lon(sc_.lon_deg, &ew);
  std::snprintf(body, sizeof body,
                "PUBX,00,%s,%s,%c,%s,%c,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0",
                hms(t).c_str(), lat.c_str(), ns, lon.c_str(), ew);
  return nmea::sentence(body);
}

std::string GnssReceiver::chatter_burst() const {
  const std::int64_t t = utc_seconds();
  const nmea::Civil c = nmea::civil_from_unix(t);
  char date[8];
  std::snprintf(date, sizeof date, "%02d%02d%02d", c.day, c.month, c.year % 100);
  const std::string time = hms(t);
  std::string out;
  char body[160];
  if (!has_fix()) {
    std::snprintf(body, sizeof body, "GPGGA,%s,,,,,0,00,99.99,,,,,,", time.c_str());
    out += nmea::sentence(body);
    std::snprintf(body, sizeof body, "GPGLL,,,,,%s,V,N", time.c_str());
    out += nmea::sentence(body);
    out += nmea::sentence("GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99");
    out += nmea::sentence("GPGSV,1,1,00");
    std::snprintf(body, sizeof body, "GPRMC,%s,V,,,,,,,%s,,,N", time.c_str(), date);
    out += nmea::sentence(body);
    out += nmea::sentence("GPVTG,,,,,,,,,N");
    return out;
  }
  char ns = 'N', ew = 'E';
  const std::string lat = nmea::nmea_lat(sc_.lat_deg, &ns);
  const std::string lon = nmea::nmea_lon(sc_.lon_deg, &ew);
  std::snprintf(body, sizeof body, "GPGGA,%s,%s,%c,%s,%c,1,09,1.11,2.1,M,-18.5,M,,", time.c_str(),
                lat.c_str(), ns, lon.c_str(), ew);
  out += nmea::sentence(body);
  std::snprintf(body, sizeof body, "GPGLL,%s,%c,%s,%c,%s,A,A", lat.c_str(), ns, lon.c_str(), ew,
                time.c_str());
  out += nmea::sentence(body);
  out += nmea::sentence("GPGSA,A,3,02,05,07,13,15,20,24,28,30,,,,1.94,1.11,1.39");
  out += nmea::sentence("GPGSV,3,1,11,02,45,123,38,05,20,045,30,07,63,300,42,13,10,200,25");
  out += nmea::sentence("GPGSV,3,2,11,15,33,077,36,20,51,250,40,24,08,330,22,28,71,010,44");
  out += nmea::sentence("GPGSV,3,3,11,30,27,160,35,09,03,095,,18,05,280,");
  std::snprintf(body, sizeof body, "GPRMC,%s,A,%s,%c,%s,%c,0.096,,%s,,,A", time.c_str(), lat.c_str(), ns,
                lon.c_str(), ew, date);
  out += nmea::sentence(body);
  out += nmea::sentence("GPVTG,,T,,M,0.096,N,0.177,K,A");
  return out;
}

void GnssReceiver::on_char(std::uint8_t c) {
  if (deaf()) {
    inbuf_.clear();
    return;
  }
  if (c == '\n') {
    take_line(inbuf_ + '\n');
    inbuf_.clear();
    return;
  }
  if (inbuf_.size() < kMaxInputLine) inbuf_ += static_cast<char>(c);
  else inbuf_.clear();  // no sentence is that long: start afresh
}

void GnssReceiver::take_line(const std::string& line) {
  std::string body;
  if (!nmea::valid(line, &body)) return;
  if (body == "PUBX,04") answer(true);
  else if (body == "PUBX,00") answer(false);
}

void GnssReceiver::answer(bool time_query) {
  ++polls_;
  const std::uint64_t gen = gen_;
  mcu().schedule_in(sc_.gnss_latency, [this, gen, time_query] {
    if (gen != gen_ || deaf()) return;
    std::string s = time_query ? pubx04() : pubx00();
    if (sc_.gnss_mode == GnssMode::garbled) s = garble(std::move(s));
    if (sc_.gnss_mode == GnssMode::overlong) {
      // A run that never ends its line, cut off by the answer itself.
      static const char kRun[] = "$GPTXT,01,01,02,u-blox ag - www.u-blox.com,";
      std::string run;
      while (run.size() < overlong_length_) run += kRun;
      run.resize(overlong_length_);
      s = run + s;
    }
    if (sc_.gnss_mode == GnssMode::longlines) {
      std::string body = "GPTXT,01,01,02,";
      while (body.size() < kLongLine - 6) body += static_cast<char>('A' + body.size() % 26);
      s = nmea::sentence(body) + s;  // "$", the body, "*HH\r\n": 1,000 bytes
    }
    if (sc_.gnss_mode == GnssMode::binary) s = binary_run(binary_runs_++) + s;
    replies_q_.push_back(std::move(s));
    ++replies_;
    send_next();
  });
}

// Two answers in three are garbled, in turn with one byte flipped (its
// checksum no longer fits) and with a wrong checksum; the third comes
// through whole, so a driver that asks again gets there.
std::string GnssReceiver::garble(std::string s) {
  const std::uint64_t k = garbled_++;
  const std::size_t star = s.rfind('*');
  if (k % 3 == 0) {
    const std::size_t span = star - 10;
    const std::size_t pos = 9 + (k * 7) % span;  // inside the fields
    s[pos] = static_cast<char>(s[pos] ^ 0x01);   // never makes a line end
  } else if (k % 3 == 1) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", nmea::checksum(s) ^ 0x5A);
    s[star + 1] = hex[0];
    s[star + 2] = hex[1];
  }
  return s;
}

void GnssReceiver::chatter_tick(std::uint64_t gen) {
  if (gen != gen_ || sc_.gnss_mode != GnssMode::chatter) return;
  const std::string burst = chatter_burst();
  std::size_t start = 0;
  while (start < burst.size()) {
    const std::size_t end = burst.find('\n', start);
    chatter_q_.push_back(burst.substr(start, end - start + 1));
    start = end + 1;
  }
  send_next();
  const std::uint64_t cgen = chatter_gen_;
  mcu().schedule_in(kSec, [this, gen, cgen] {
    if (cgen == chatter_gen_) chatter_tick(gen);
  });
}

}  // namespace sim
