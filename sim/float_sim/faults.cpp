#include "faults.h"

#include <cctype>

#include "options.h"
#include "sim/instruments/ctd_sensor.h"
#include "sim/instruments/gnss_receiver.h"
#include "sim/instruments/scenario.h"
#include "sim/periph/sdcard.h"
#include "sim/periph/uart_model.h"

namespace floatsim {

namespace {

constexpr std::uint64_t kMaxLatencyMs = 600000;
constexpr std::uint64_t kMaxErrorChars = 1000000;

bool parse_count(const std::string& s, std::uint64_t& v) {
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string no_value(const std::string&, FaultValue&) { return {}; }

std::string sector(const std::string& t, FaultValue& v) {
  if (parse_count(t, v.number)) return {};
  return quoted(t) + " is not a sector number (0 or more)";
}

std::string gnss_mood(const std::string& t, FaultValue& v) {
  v.word = t;
  sim::GnssMode m;
  if (sim::parse_gnss_mode(t, m) && m != sim::GnssMode::late) {
    v.span = sim::kNever;  // nofix without a length: for ever
    return {};
  }
  if (t.rfind("nofix=", 0) == 0 && parse_duration(t.substr(6), v.span) && v.span != sim::kNever) {
    v.word = "nofix";
    return {};
  }
  if (t.rfind("late=", 0) == 0 && parse_duration(t.substr(5), v.span) && v.span != sim::kNever) {
    v.word = "late";
    return {};
  }
  return quoted(t) +
         " is not a receiver mood: normal, silent, nofix, nofix=D (D as --duration), late=D, garbled, chatter, "
         "overlong, longlines or binary";
}

std::string latency(const std::string& t, FaultValue& v) {
  if (parse_count(t, v.number) && v.number <= kMaxLatencyMs) return {};
  return quoted(t) + " is not a latency in milliseconds from 0 to " + std::to_string(kMaxLatencyMs);
}

std::string ctd_mood(const std::string& t, FaultValue& v) {
  v.word = t;
  if (t == "silent" || t == "normal") return {};
  return quoted(t) + " is not a CTD mood: silent or normal";
}

std::uint8_t error_bits(const std::string& word) {
  if (word == "overrun") return sim::kRxOverrun;
  if (word == "framing") return sim::kRxFraming;
  if (word == "noise") return sim::kRxNoise;
  if (word == "parity") return sim::kRxParity;
  return 0;
}

// "KIND" or "KIND,N"
std::string link_errors(const std::string& t, FaultValue& v) {
  const auto comma = t.find(',');
  v.word = t.substr(0, comma);
  v.number = 1;
  if (error_bits(v.word) == 0)
    return quoted(v.word) + " is not a receive error: overrun, framing, noise or parity (KIND[,N])";
  if (comma != std::string::npos &&
      (!parse_count(t.substr(comma + 1), v.number) || v.number == 0 || v.number > kMaxErrorChars))
    return quoted(t.substr(comma + 1)) + " is not a count of characters from 1 to " + std::to_string(kMaxErrorChars);
  return {};
}

std::string write_count(const std::string& t, FaultValue& v) {
  if (parse_count(t, v.number) && v.number > 0) return {};
  return quoted(t) + " is not a count of block writes (1 or more)";
}

void gnss_apply(const FaultValue& v, const std::string&, const FaultContext&) {
  auto& r = sim::gnss_receiver();
  sim::GnssMode m = sim::GnssMode::normal;
  if (!sim::parse_gnss_mode(v.word, m)) return;
  if (m == sim::GnssMode::nofix)
    r.set_nofix_until(v.span == sim::kNever ? sim::kNever : sim::mcu().now() + v.span);
  if (m == sim::GnssMode::late) r.set_late_until(sim::mcu().now() + v.span);
  r.set_mood(m);
}

void inject(int uart, const FaultValue& v) {
  sim::uart(uart).inject_errors(error_bits(v.word), static_cast<int>(v.number));
}

const std::vector<Fault> kTable = {
    {"card-out", nullptr, "pull the card from its slot", Fault::kLive, no_value,
     [](const FaultValue&, const std::string&, const FaultContext&) { sim::sdcard().remove(); }},
    {"card-in", nullptr, "put the card back", Fault::kLive, no_value,
     [](const FaultValue&, const std::string&, const FaultContext&) { sim::sdcard().insert(); }},
    {"card-write-errors", "S", "writes reaching sector S fail from now on", Fault::kLive, sector,
     [](const FaultValue& v, const std::string&, const FaultContext&) {
       const std::uint64_t s = v.number;
       sim::sdcard().update_faults([s](sim::SdFaults& f) { f.write_errors_from = s; });
     }},
    {"card-full", "S", "writes reaching sector S are refused as\nout of range", Fault::kLive, sector,
     [](const FaultValue& v, const std::string&, const FaultContext&) {
       const std::uint64_t s = v.number;
       sim::sdcard().update_faults([s](sim::SdFaults& f) { f.full_at = s; });
     }},
    {"power-cut-after-writes", "N",
     "the card loses power after its N-th block\nwrite from now; the run ends there", Fault::kStart | Fault::kLive,
     write_count,
     [](const FaultValue& v, const std::string&, const FaultContext& ctx) {
       const std::uint64_t n = v.number;
       auto& card = sim::sdcard();
       card.update_faults([n](sim::SdFaults& f) { f.power_cut = card::PowerCut{n}; });
       auto cut = ctx.power_cut;
       card.on_power_cut = [n, cut] {
         if (cut) cut("the card lost power after block write " + std::to_string(n));
       };
     }},
    {"power-cut", nullptr, "the board loses power; the run ends", Fault::kLive, no_value,
     [](const FaultValue&, const std::string& when, const FaultContext& ctx) {
       if (ctx.power_cut) ctx.power_cut("power cut at " + when);
     }},
    {"gnss", "MODE",
     "the receiver's mood: normal, silent, nofix\n"
     "(for ever), nofix=D, late=D (deaf and mute\n"
     "for D), garbled, chatter,\n"
     "overlong (a long run without a line feed\n"
     "ahead of each answer), longlines (a line\n"
     "of 1,000 bytes), binary (UBX frames)",
     Fault::kStart | Fault::kLive, gnss_mood, gnss_apply},
    {"gnss-latency", "MS", "the receiver's reply latency in\nmilliseconds, 0 to 600000 (default 50)",
     Fault::kStart | Fault::kLive, latency,
     [](const FaultValue& v, const std::string&, const FaultContext&) {
       sim::gnss_receiver().set_latency(static_cast<sim::Nanos>(v.number) * sim::kMs);
     }},
    {"ctd", "MOOD", "silent: the CTD never answers; normal:\nit answers again", Fault::kStart | Fault::kLive,
     ctd_mood,
     [](const FaultValue& v, const std::string&, const FaultContext&) {
       sim::ctd_sensor().set_silent(v.word == "silent");
     }},
    {"gnss-errors", "KIND[,N]",
     "the next N (default 1) characters from\n"
     "the receiver arrive with a receive error:\n"
     "overrun, framing, noise, parity",
     Fault::kStart | Fault::kLive, link_errors,
     [](const FaultValue& v, const std::string&, const FaultContext&) { inject(1, v); }},
    {"ctd-errors", "KIND[,N]", "the same from the CTD", Fault::kStart | Fault::kLive, link_errors,
     [](const FaultValue& v, const std::string&, const FaultContext&) { inject(2, v); }},
};

// HEAD, then the help's lines in the column given; a head too wide for
// the column stands on its own line.
std::string help_entry(const std::string& head, const char* help, std::size_t column) {
  std::string out = head;
  std::size_t at = head.size();
  if (at + 1 > column) {
    out += "\n";
    at = 0;
  }
  const std::string h = help;
  std::size_t b = 0;
  for (;;) {
    const auto e = h.find('\n', b);
    out += std::string(column - at, ' ') + h.substr(b, e == std::string::npos ? std::string::npos : e - b) + "\n";
    if (e == std::string::npos) return out;
    b = e + 1;
    at = 0;
  }
}

}  // namespace

const std::vector<Fault>& fault_table() { return kTable; }

const Fault* find_fault(const std::string& name) {
  for (const Fault& f : kTable)
    if (name == f.name) return &f;
  return nullptr;
}

std::string FaultSetting::text() const {
  if (!fault) return {};
  return fault->value_name ? std::string(fault->name) + "=" + value : std::string(fault->name);
}

std::string parse_fault_value(const Fault& f, const std::string& value, FaultSetting& out) {
  out.fault = &f;
  out.value = value;
  out.parsed = FaultValue{};
  return f.parse(value, out.parsed);
}

std::string parse_fault(const std::string& text, unsigned where, FaultSetting& out) {
  const auto eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const Fault* f = find_fault(name);
  if (!f || !(f->where & where)) return "unknown fault " + quoted(name) + " (see --help)";
  if (!f->value_name && eq != std::string::npos) return name + " takes no value";
  if (f->value_name && eq == std::string::npos)
    return name + " needs a value: " + name + "=" + f->value_name;
  const std::string err = parse_fault_value(*f, eq == std::string::npos ? std::string() : text.substr(eq + 1), out);
  return err.empty() ? err : name + ": " + err;
}

void apply_fault(const FaultSetting& s, const FaultContext& ctx) {
  if (!s.fault) return;
  const std::string when = duration_text(sim::mcu().now());
  s.fault->apply(s.parsed, when, ctx);
}

std::string fault_options_usage() {
  std::string out;
  for (const Fault& f : kTable) {
    if (!(f.where & Fault::kStart)) continue;
    std::string head = std::string("  --") + f.name;
    if (f.value_name) head += std::string(" ") + f.value_name;
    out += help_entry(head, f.help, 27);
  }
  return out;
}

std::string fault_events_usage() {
  std::string out;
  for (const Fault& f : kTable) {
    if (!(f.where & Fault::kLive)) continue;
    std::string head = std::string("                             ") + f.name;
    if (f.value_name) head += std::string("=") + f.value_name;
    out += help_entry(head, f.help, 54);
  }
  return out;
}

}  // namespace floatsim
