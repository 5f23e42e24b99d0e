#include "timed_events.h"

#include <cctype>

#include "options.h"
#include "sim/instruments/ctd_sensor.h"
#include "sim/instruments/gnss_receiver.h"
#include "sim/instruments/scenario.h"
#include "sim/periph/sdcard.h"
#include "sim/periph/uart_model.h"

namespace floatsim {

namespace {

bool parse_count(const std::string& s, std::uint64_t& v) {
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The card's faults. Pulling and putting back act on the slot at once, so
// that an event may repeat; the rest change the card's fault configuration.
void card_pull() { sim::sdcard().remove(); }
void card_put_back() { sim::sdcard().insert(); }
void card_write_errors_from(std::uint64_t sector) {
  sim::sdcard().update_faults([sector](sim::SdFaults& f) { f.write_errors_from = sector; });
}
void card_full_at(std::uint64_t sector) {
  sim::sdcard().update_faults([sector](sim::SdFaults& f) { f.full_at = sector; });
}

std::uint8_t error_bits(const std::string& word) {
  if (word == "overrun") return sim::kRxOverrun;
  if (word == "framing") return sim::kRxFraming;
  if (word == "noise") return sim::kRxNoise;
  if (word == "parity") return sim::kRxParity;
  return 0;
}

// "KIND" or "KIND,N"
std::string parse_link_errors(const std::string& name, const std::string& v, TimedEvent& e) {
  const auto comma = v.find(',');
  e.word = v.substr(0, comma);
  e.number = 1;
  if (error_bits(e.word) == 0 ||
      (comma != std::string::npos && (!parse_count(v.substr(comma + 1), e.number) || e.number == 0 ||
                                      e.number > 1000000)))
    return name + " needs overrun, framing, noise or parity, optionally with a count of characters: " + name +
           "=framing,20";
  return {};
}

void change_gnss(const std::string& mood) {
  auto& r = sim::gnss_receiver();
  if (mood.rfind("nofix", 0) == 0) {
    sim::Nanos d = sim::kNever;
    if (mood.size() > 6) parse_duration(mood.substr(6), d);
    r.set_nofix_until(d == sim::kNever ? sim::kNever : sim::mcu().now() + d);
    r.set_mood(sim::GnssMode::nofix);
    return;
  }
  if (mood.rfind("late=", 0) == 0) {
    sim::Nanos d = 0;
    parse_duration(mood.substr(5), d);
    r.set_late_until(sim::mcu().now() + d);
    r.set_mood(sim::GnssMode::late);
    return;
  }
  sim::GnssMode m;
  if (sim::parse_gnss_mode(mood, m)) r.set_mood(m);
}

void inject(int uart, const TimedEvent& e) {
  sim::uart(uart).inject_errors(error_bits(e.word), static_cast<int>(e.number));
}

}  // namespace

std::string parse_timed_event(const std::string& spec, TimedEvent& e) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos || !parse_duration(spec.substr(0, colon), e.at) || e.at == sim::kNever)
    return "--at needs TIME:EVENT, e.g. --at 5m:card-out";
  e.spec = spec;
  const std::string ev = spec.substr(colon + 1);
  const auto eq = ev.find('=');
  const std::string name = ev.substr(0, eq);
  const std::string v = eq == std::string::npos ? std::string() : ev.substr(eq + 1);
  const bool has_value = eq != std::string::npos;
  using K = TimedEvent::Kind;
  if ((name == "card-out" || name == "card-in" || name == "power-cut") && !has_value) {
    e.kind = name == "card-out" ? K::card_out : name == "card-in" ? K::card_in : K::power_cut;
    return {};
  }
  if (name == "card-write-errors" || name == "card-full") {
    e.kind = name == "card-full" ? K::card_full : K::card_write_errors;
    if (!parse_count(v, e.number)) return name + " needs a sector number: " + name + "=S";
    return {};
  }
  if (name == "gnss") {
    e.kind = K::gnss_mood;
    e.word = v;
    sim::GnssMode m;
    sim::Nanos d;
    if ((sim::parse_gnss_mode(v, m) && m != sim::GnssMode::late) ||
        (v.rfind("nofix=", 0) == 0 && parse_duration(v.substr(6), d) && d != sim::kNever) ||
        (v.rfind("late=", 0) == 0 && parse_duration(v.substr(5), d) && d != sim::kNever))
      return {};
    return "gnss= needs a receiver mode: normal, silent, nofix, nofix=D, late=D, garbled, chatter, overlong, "
           "longlines, binary";
  }
  if (name == "ctd") {
    e.kind = K::ctd_mood;
    e.word = v;
    if (v == "silent" || v == "normal") return {};
    return "ctd= needs silent or normal";
  }
  if (name == "gnss-errors" || name == "ctd-errors") {
    e.kind = name == "gnss-errors" ? K::gnss_errors : K::ctd_errors;
    return parse_link_errors(name, v, e);
  }
  return "unknown event " + ev + " (see --help)";
}

std::string timed_events_usage() {
  return "  --at TIME:EVENT          at that simulated time (as --duration), make it happen;\n"
         "                           repeatable. EVENT is one of:\n"
         "                             card-out, card-in        pull the card, put it back\n"
         "                             card-write-errors=S      writes reaching sector S fail from now on\n"
         "                             card-full=S              writes reaching sector S are refused\n"
         "                             gnss=MODE                the receiver changes mood: normal, silent,\n"
         "                                                      nofix (for ever), nofix=D, garbled,\n"
         "                                                      chatter, overlong, longlines, binary,\n"
         "                                                      late=D (deaf and mute for D from then)\n"
         "                             ctd=silent, ctd=normal   the CTD stops or starts answering\n"
         "                             gnss-errors=KIND[,N]     the next N (default 1) characters from\n"
         "                             ctd-errors=KIND[,N]      the instrument arrive with a receive\n"
         "                                                      error: overrun, framing, noise, parity\n"
         "                             power-cut                the board loses power; the run ends\n"
         "                           e.g. --at 5m:card-out --at 6m:card-in --at 30s:gnss-errors=framing,20\n";
}

void schedule_timed_events(const std::vector<TimedEvent>& events,
                           const std::function<void(const std::string&)>& power_cut) {
  using K = TimedEvent::Kind;
  for (const TimedEvent& e : events) {
    sim::mcu().schedule_at(e.at, [e, power_cut] {
      switch (e.kind) {
        case K::card_out: card_pull(); break;
        case K::card_in: card_put_back(); break;
        case K::card_write_errors: card_write_errors_from(e.number); break;
        case K::card_full: card_full_at(e.number); break;
        case K::gnss_mood: change_gnss(e.word); break;
        case K::ctd_mood: sim::ctd_sensor().set_silent(e.word == "silent"); break;
        case K::gnss_errors: inject(1, e); break;
        case K::ctd_errors: inject(2, e); break;
        case K::power_cut: power_cut("power cut at " + e.spec.substr(0, e.spec.find(':'))); break;
      }
    });
  }
}

}  // namespace floatsim
