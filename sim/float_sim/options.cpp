#include "options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "monitor.h"

namespace floatsim {

namespace {

bool parse_uint(const std::string& s, std::uint64_t& v) {
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    if (v > (~std::uint64_t{0} - 9) / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool parse_double(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // nan and inf would reach the receiver's sentences as text no parser reads.
  return end && *end == '\0' && std::isfinite(v);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// tcp:HOST:PORT, the port a number up to 65535.
bool valid_tcp(const std::string& s) {
  if (s.rfind("tcp:", 0) != 0) return false;
  const std::size_t colon = s.rfind(':');
  std::uint64_t port = 0;
  return colon > 3 && parse_uint(s.substr(colon + 1), port) && port <= 65535;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

bool parse_duration(const std::string& text, sim::Nanos& out) {
  if (text == "forever") {
    out = sim::kNever;
    return true;
  }
  size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  std::uint64_t n = 0;
  if (!parse_uint(text.substr(0, i), n)) return false;
  const std::string unit = text.substr(i);
  sim::Nanos scale = 0;
  if (unit == "ms") scale = sim::kMs;
  else if (unit == "s") scale = sim::kSec;
  else if (unit == "m") scale = 60 * sim::kSec;
  else if (unit == "h") scale = 3600 * sim::kSec;
  else if (unit == "d") scale = 86400 * sim::kSec;
  else return false;
  if (n > sim::kNever / scale / 2) return false;
  out = n * scale;
  return true;
}

std::string duration_text(sim::Nanos t) {
  if (t == sim::kNever) return "forever";
  if (t == 0) return "0s";
  struct Unit {
    sim::Nanos n;
    const char* name;
  } const units[] = {{86400 * sim::kSec, "d"}, {3600 * sim::kSec, "h"}, {60 * sim::kSec, "m"}, {sim::kSec, "s"},
                     {sim::kMs, "ms"}};
  for (const Unit& u : units)
    if (t % u.n == 0) return std::to_string(t / u.n) + u.name;
  return std::to_string(t) + "ns";
}

bool parse_utc(const std::string& t, std::int64_t& unix_seconds, std::uint32_t& centis) {
  // YYYY-MM-DDThh:mm:ss[.f...][Z]
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' ||
      t[16] != ':')
    return false;
  auto num = [&](size_t pos, size_t len, std::uint64_t& v) { return parse_uint(t.substr(pos, len), v); };
  std::uint64_t y, mo, d, h, mi, s;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  // 31 February would otherwise roll over into March without a word.
  if (d > days_in_month(static_cast<std::int64_t>(y), static_cast<unsigned>(mo))) return false;
  size_t i = 19;
  centis = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    int digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      if (digits < 2) centis = centis * 10 + static_cast<std::uint32_t>(t[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return false;
    if (digits == 1) centis *= 10;
  }
  if (i < t.size() && t[i] == 'Z') ++i;
  if (i != t.size()) return false;
  unix_seconds = days_from_civil(static_cast<std::int64_t>(y), static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                 static_cast<std::int64_t>(h * 3600 + mi * 60 + s);
  return true;
}

std::string usage() {
  return "usage: float-sim [options] [@FILE]   (--opt VALUE or --opt=VALUE)\n"
         "Powers up the simulated float and runs its firmware on virtual time.\n"
         "The firmware's console goes to standard output; the simulator's own words to standard error.\n"
         "\n"
         "  --card PATH              SD card image (default sdcard.img); a missing one is created:\n"
         "                           a 1 GiB sparse FAT32 volume with an example /config.txt.\n"
         "                           A run locks its image: a second run on it is refused\n"
         "  --snapshot               run on a throw-away copy of the card; the image stays untouched\n"
         "  --no-card                the card slot is empty\n"
         "  --duration D             simulated time to run: 90s, 10m, 2h, 1d (default 2m), or forever\n"
         "  --utc ISO8601            the receiver's UTC at power-up, e.g. 2021-03-05T14:22:30Z\n"
         "                           (default: the host's current UTC)\n"
         "  --lat DEG, --lon DEG     the receiver's position (default: 10 S, 140 W, the open Pacific)\n"
         "Faults from power-up (each also an --at EVENT, NAME=VALUE):\n" +
         fault_options_usage() +
         timed_events_usage() + until_usage() +
         "  --gnss-replay FILE       a recorded receiver in place of the model: replays the NMEA/UBX\n"
         "                           log at the pace of its sentences' times and answers the PUBX\n"
         "                           polls from its latest fix (with --serve-instruments too)\n" +
         "  --realtime               pace simulated time to the wall clock\n"
         "  --stats                  add simulated and host time, their ratio, main cycles, SD block\n"
         "                           reads and writes and the log records on the card to the summary\n"
         "  --gnss-port DEV, --ctd-port DEV\n"
         "                           a real instrument in place of the model: a serial device or pty\n"
         "                           (opened raw at the link's 9600 baud, 8N1, no flow control), a unix\n"
         "                           socket's path, unix:PATH or tcp:HOST:PORT; implies --realtime\n"
         "  --serve-instruments      run no float: serve the receiver and CTD models to other programs\n"
         "                           in real time until killed or for --duration when given (with\n"
         "                           --gnss, --ctd, --utc, --lat, --lon, --gnss-latency, the link\n"
         "                           errors); prints \"float-sim: gnss on PATH\" and\n"
         "                           \"float-sim: ctd on PATH\" on standard error, and names the\n"
         "                           options it ignores. With --events, a third end takes the\n"
         "                           firmware's console (\"float-sim: console on PATH\"), and the\n"
         "                           log holds the firmware's events and the links' lines\n"
         "  --serve-on WHERE         pty (default: a pty each), unix:DIR (DIR/gnss.sock, DIR/ctd.sock,\n"
         "                           DIR/console.sock) or tcp:HOST:PORT (gnss on PORT, ctd on\n"
         "                           PORT+1, console on PORT+2; 0: any free ports)\n"
         "  --vcd FILE               write a value-change dump of the run on simulated time: both\n"
         "                           UARTs' TX and RX lines, the LEDs, card detect, SD activity\n"
         "  --events FILE            write what happened as JSON lines on virtual time: the options,\n"
         "                           each fault as it strikes, the float's doings, the summary last\n"
         "  --monitor ADDR           a control channel (JSON lines as QEMU's QMP, or words): inject\n"
         "                           faults, query, pause, continue, run-for D, quit. ADDR is a unix\n"
         "                           socket's path (unix:PATH), tcp:127.0.0.1:PORT or stdio. The run\n"
         "                           starts paused at 0 and waits for a client\n"
         "  @FILE                    read more arguments from FILE: words separated by white space,\n"
         "                           '...' and \"...\" quotes, \\ escapes, # comments to the line end\n"
         "  --help                   this text\n"
         "  --version                the program's version\n"
         "\n"
         "Ctrl-C, SIGTERM and SIGHUP end a run cleanly with its summary; a firmware that runs on without\n"
         "letting simulated time pass is ended as stalled. The same options print the same bytes every time\n"
         "(give --utc for that: the default follows the host's clock). At the end, standard error says\n"
         "whether the run wrote a log, where, and how many records the card holds. While standard\n"
         "error is a terminal, one line there shows the simulated time, the share of --duration\n"
         "done and the speed.\n"
         "\n"
         "Exit status:\n"
         "  0    the run ended as asked: duration reached, --until met, quit from the monitor,\n"
         "       or a requested power cut\n"
         "  1    the firmware ended the program (exit(1))\n"
         "  2    usage error, a card image that cannot be used or is locked, a port that cannot be opened\n"
         "  3    the firmware stalled: virtual time stood still\n"
         "  4    --duration passed before the --until condition held\n"
         "  70   the simulated chip locked up, or another simulation diagnostic\n"
         "  74   the run went as asked, but the console, --vcd or --events could not be written\n"
         "       whole (a full disk, /dev/full); standard error names which and why\n"
         "  129  hung up (SIGHUP)\n"
         "  130  interrupted (SIGINT, Ctrl-C)\n"
         "  141  standard output closed (its reader gone: SIGPIPE)\n"
         "  143  terminated (SIGTERM)\n"
         "Every way out completes --vcd and --events and prints the summary; --events ends with\n"
         "it as its last line.\n";
}

const FaultSetting* start_fault(const Options& o, const std::string& name) {
  const FaultSetting* found = nullptr;
  for (const FaultSetting& f : o.faults)
    if (f.fault && name == f.fault->name) found = &f;
  return found;
}

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Why a duration is refused: the value and what is accepted.
std::string duration_error(const std::string& opt, const std::string& v) {
  std::size_t i = 0;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
  if (i == v.size() && i > 0)
    return opt + " " + quoted(v) + " needs a unit: " + v + "ms, " + v + "s, " + v + "m, " + v + "h or " + v + "d";
  return opt + " " + quoted(v) + " is not a time: a whole number with a unit (ms, s, m, h, d) such as 90s, 10m, 2h, 1d" +
         (opt == "--duration" ? ", or forever" : "");
}

bool card_fault(const FaultSetting& f) {
  const std::string n = f.fault->name;
  return n.rfind("card-", 0) == 0 || n == "power-cut-after-writes";
}

}  // namespace

std::string parse(int argc, char** argv, Options& o, std::int64_t host_now_unix) {
  o.utc_unix = host_now_unix;
  bool serve_on_given = false, card_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-' || a == "--")
      return "unexpected argument " + quoted(a) + ": float-sim takes options only (--opt VALUE or --opt=VALUE)";
    // GNU style: --opt=value is --opt value.
    std::optional<std::string> inline_value;
    const auto eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      a.erase(eq);
    }
    bool took_value = false;
    auto value = [&](std::string& v) -> bool {
      took_value = true;
      if (inline_value) {
        v = *inline_value;
        return true;
      }
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    const Fault* fault = a.rfind("--", 0) == 0 ? find_fault(a.substr(2)) : nullptr;
    if (fault && !(fault->where & Fault::kStart)) fault = nullptr;
    o.given.push_back(a);
    std::string v;
    if (fault) {
      FaultSetting f;
      if (fault->value_name) {
        if (!value(v)) return a + " needs a value: " + a + " " + fault->value_name;
      }
      const std::string err = parse_fault_value(*fault, v, f);
      if (!err.empty()) return a + ": " + err;
      o.faults.push_back(f);
    } else if (a == "--card") {
      if (!value(v) || v.empty()) return "--card needs a path";
      o.card = v;
      card_given = true;
    } else if (a == "--no-card") {
      o.no_card = true;
    } else if (a == "--duration") {
      if (!value(v)) return "--duration needs a time such as 90s, 10m, 2h, 1d or forever";
      if (!parse_duration(v, o.duration)) return duration_error(a, v);
      if (o.duration == 0) return "--duration " + quoted(v) + " is no time at all: give more than 0";
      o.duration_given = true;
    } else if (a == "--utc") {
      if (!value(v) || !parse_utc(v, o.utc_unix, o.utc_centis))
        return "--utc needs a valid UTC time such as 2021-03-05T14:22:30Z (got '" + v + "')";
    } else if (a == "--lat") {
      if (!value(v) || !parse_double(v, o.lat) || o.lat < -90 || o.lat > 90)
        return "--lat needs degrees, -90..90 (got '" + v + "')";
    } else if (a == "--lon") {
      if (!value(v) || !parse_double(v, o.lon) || o.lon < -180 || o.lon > 180)
        return "--lon needs degrees, -180..180 (got '" + v + "')";
    } else if (a == "--gnss-replay") {
      if (!value(v) || v.empty()) return "--gnss-replay needs the path of a recorded NMEA/UBX log";
      o.gnss_replay = v;
    } else if (a == "--at") {
      if (!value(v)) return "--at needs TIME:EVENT, e.g. --at 5m:card-out";
      TimedEvent e;
      const std::string err = parse_timed_event(v, e);
      if (!err.empty()) return err;
      o.at.push_back(e);
    } else if (a == "--monitor") {
      if (!value(v)) return "--monitor needs an address: a unix socket's path, unix:PATH, tcp:127.0.0.1:PORT or stdio";
      const std::string err = monitor::check_address(v);
      if (!err.empty()) return err;
      o.monitor = v;
    } else if (a == "--until") {
      if (!value(v)) return "--until needs a condition, e.g. --until clock-set";
      if (o.until.kind != Until::Kind::none) return "--until is given once: one condition ends the run";
      const std::string err = parse_until(v, o.until);
      if (!err.empty()) return err;
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--gnss-port" || a == "--ctd-port") {
      if (!value(v) || v.empty()) return a + " needs a device, a pty, a socket, unix:PATH or tcp:HOST:PORT";
      (a == "--gnss-port" ? o.gnss_port : o.ctd_port) = v;
    } else if (a == "--serve-instruments") {
      o.serve_instruments = true;
    } else if (a == "--serve-on") {
      if (!value(v) || !(v == "pty" || (v.rfind("unix:", 0) == 0 && v.size() > 5) || valid_tcp(v)))
        return "--serve-on needs pty, unix:DIR or tcp:HOST:PORT (got '" + v + "')";
      o.serve_on = v;
      serve_on_given = true;
    } else if (a == "--vcd") {
      if (!value(v) || v.empty()) return "--vcd needs a file name";
      o.vcd = v;
    } else if (a == "--snapshot") {
      o.snapshot = true;
    } else if (a == "--events") {
      if (!value(v) || v.empty()) return "--events needs a file name";
      o.events = v;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      return "unknown option " + a;
    }
    if (inline_value && !took_value) return "option " + a + " takes no value";
  }
  if (o.serve_instruments && (!o.gnss_port.empty() || !o.ctd_port.empty() || !o.vcd.empty()))
    return "--serve-instruments runs no float: it takes no --gnss-port, --ctd-port or --vcd";
  // The recording is the receiver: no mood of the model, nor a device, applies.
  if (!o.gnss_replay.empty()) {
    if (start_fault(o, "gnss") || start_fault(o, "gnss-latency") || !o.gnss_port.empty())
      return "--gnss-replay is the receiver: it cannot go with --gnss, --gnss-latency or --gnss-port";
    // The model's mood and latency would change nothing a recording sends.
    for (const TimedEvent& e : o.at) {
      const std::string name = e.fault.fault->name;
      if (name == "gnss" || name == "gnss-latency")
        return "--at " + e.spec + " acts on the receiver model; it cannot go with --gnss-replay";
    }
  }
  if (serve_on_given && !o.serve_instruments) return "--serve-on goes with --serve-instruments";
  // A device's bytes come at the wall clock's pace.
  if (!o.gnss_port.empty() || !o.ctd_port.empty()) o.realtime = true;
  if (o.no_card && !o.serve_instruments) {
    if (o.snapshot) return "--snapshot needs a card; it cannot go with --no-card";
    if (card_given) return "--card " + quoted(o.card) + " and --no-card contradict each other: give one";
    for (const FaultSetting& f : o.faults)
      if (card_fault(f)) return "--" + std::string(f.fault->name) + " acts on the card; it cannot go with --no-card";
    for (const TimedEvent& e : o.at)
      if (card_fault(e.fault)) return "--at " + e.spec + " acts on the card; it cannot go with --no-card";
  }
  if (o.duration != sim::kNever && !o.serve_instruments) {
    for (const TimedEvent& e : o.at)
      if (e.at >= o.duration)
        return "--at " + e.spec + " would never happen: the run ends at --duration " +
               duration_text(o.duration) + "; give a longer --duration or an earlier time";
  }
  return {};
}

}  // namespace floatsim
