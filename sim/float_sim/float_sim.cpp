// float-sim: powers up the simulated float and runs its firmware unchanged.
//
// As on the board, the firmware's static constructors run first, on the
// powered board; the console holds their lines until the options are read.
// Then main() reads the options, puts the world around the board (card,
// instruments) and calls the firmware's main(). This file ends the run: at
// the chosen duration, on Ctrl-C, on a power cut, or when the firmware calls
// exit().
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "card_lock.h"
#include "card_report.h"
#include "event_log.h"
#include "liveness.h"
#include "monitor.h"
#include "options.h"
#include "progress.h"
#include "real_wires.h"
#include "response_file.h"
#include "sim/core/mcu.h"
#include "sim/core/start_order.h"
#include "sim/periph/rtc_model.h"
#include "sim/periph/uart_model.h"
#include "wiring.h"

// The firmware's main(), renamed by the build.
int firmware_main();

namespace {

// Filled by main(); an exit() of the firmware's static constructors reads
// the defaults.
floatsim::Options& options() {
  static floatsim::Options o;
  return o;
}

floatsim::RunWatch& watch() {
  static floatsim::RunWatch w;
  return w;
}

// A complete console line, to the run's watch and --until.
void console_line(const std::string& line, sim::Nanos t);

// The console: forwards the firmware's standard output, and hands each line
// to the run's watch at the virtual time it is printed. Output is written
// in large blocks unless somebody watches it live (a terminal, or
// --realtime); the firmware's flushes then reach the screen at once.
class Console : public std::streambuf {
 public:
  // Until release() the console holds what it is given: the firmware's
  // static constructors print before anyone knows whether the run goes ahead
  // and who watches it.
  Console() = default;
  void release(bool live) {
    live_ = live;
    holding_ = false;
    for (const auto& l : held_lines_) console_line(l.first, l.second);
    held_lines_.clear();
    if (live_) drain();
  }
  void drain() {
    const char* p = buf_;
    std::size_t n = used_;
    used_ = 0;
    while (n > 0 && error_.empty()) {
      const ssize_t w = ::write(1, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // The console's bytes have nowhere to go: the rest of the run is
        // not shown. A reader gone ends the run as the shell's SIGPIPE
        // would, but with its summary and a whole event log.
        error_ = w < 0 ? std::strerror(errno) : "nothing written";
        if (w < 0 && errno == EPIPE) on_broken_pipe();
        break;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  // Why the console could not be written whole, empty when it was.
  const std::string& error() const { return error_; }

 protected:
  // No put area: every character passes here, so a line is seen when it is
  // printed, not when the buffer next fills.
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) put(static_cast<char>(ch));
    return traits_type::not_eof(ch);
  }
  // A run up to the next line end goes in whole; the line end through put().
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const char* end = s + n;
    while (s < end) {
      const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
      const char* run_end = nl ? nl : end;
      append(s, static_cast<std::size_t>(run_end - s));
      s = run_end;
      if (nl) put(*s++);
    }
    return n;
  }
  int sync() override {
    if (live_) drain();
    floatsim::liveness::poll();
    return 0;
  }

 private:
  void put(char c) {
    if (used_ == sizeof buf_) drain();
    buf_[used_++] = c;
    if (c == '\n') {
      if (holding_) held_lines_.emplace_back(line_, sim::mcu().now());
      else console_line(line_, sim::mcu().now());
      line_.clear();
      floatsim::liveness::poll();
    } else if (line_.size() < kLineMax) {
      line_.push_back(c);
    }
  }
  // Characters with no line end among them.
  void append(const char* p, std::size_t n) {
    if (line_.size() < kLineMax) line_.append(p, std::min(n, kLineMax - line_.size()));
    while (n > 0) {
      if (used_ == sizeof buf_) drain();
      const std::size_t k = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
    }
  }
  static constexpr std::size_t kLineMax = 512;

  static void on_broken_pipe();
  std::string error_;
  bool live_ = false;
  bool holding_ = true;
  std::vector<std::pair<std::string, sim::Nanos>> held_lines_;
  std::string line_;
  char buf_[1 << 16];
  std::size_t used_ = 0;
};

Console* console = nullptr;
// One end: a failure met while ending (the console's reader gone) does not
// start another.
bool run_ending = false;
std::chrono::steady_clock::time_point host_start;
// Built on first use: the run may end on any path.
floatsim::CardImage& card_image() {
  static floatsim::CardImage c;
  return c;
}
floatsim::CardListing& card_before() {
  static floatsim::CardListing l;
  return l;
}
floatsim::Progress& progress() {
  static floatsim::Progress p;
  return p;
}

// What the run leaves behind when it stops for any reason: the console's
// last bytes, the progress line gone, the trace and the event log complete,
// the summary as the event log's last line. Returns the outputs that could
// not be written whole, one line each.
std::string wind_up(int& status, const std::string& why, const floatsim::RunLog& log) {
  progress().clear();
  std::cout.flush();
  if (console) console->drain();
  std::string failed;
  if (console && !console->error().empty())
    failed += "float-sim: could not write the console to standard output: " + console->error() + "\n";
  const std::string trace_err = floatsim::end_trace();
  if (!trace_err.empty()) failed += "float-sim: could not write the trace " + options().vcd + ": " + trace_err + "\n";
  if (!failed.empty() && status == 0) status = floatsim::kStatusOutputFailed;
  floatsim::JsonLine end(sim::mcu().now(), "end");
  end.integer("status", status).str("reason", why);
  if (log.dir.empty()) end.null("log");
  else end.str("log", log.file.empty() ? log.dir : log.dir + "/" + log.file);
  end.integer("records", static_cast<long long>(log.records));
  // The card's traffic as the card saw it, the blocks since power-up.
  if (options().no_card) {
    end.null("card_reads").null("card_writes");
  } else {
    const auto sd = floatsim::sd_counters();
    end.integer("card_reads", static_cast<long long>(sd.reads)).integer("card_writes", static_cast<long long>(sd.writes));
  }
  watch().emit(end);
  const std::string events_err = watch().close();
  if (!events_err.empty()) {
    failed += "float-sim: could not write the event log " + options().events + ": " + events_err + "\n";
    if (status == 0) status = floatsim::kStatusOutputFailed;
  }
  return failed;
}

// A sanitizer build looks for leaks here, since _Exit skips its own look at
// exit. The firmware's stack is still live, so what it holds is reachable.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();
void look_for_leaks() {
  if (__lsan_do_leak_check) __lsan_do_leak_check();
}

std::string seconds_text(double s) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f s", s);
  return b;
}

[[noreturn]] void end_run(int status, const std::string& why) {
  run_ending = true;
  // The card as the run left it, read before the words that report on it.
  floatsim::RunLog log;
  if (!options().no_card && card_image().medium_fd() >= 0)
    log = floatsim::find_run_log(card_image().medium_fd(), card_before());
  const std::string failed = wind_up(status, why, log);
  floatsim::monitor::close();
  const double sim_s = static_cast<double>(sim::mcu().now()) / 1e9;
  const double host_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  std::string s = "float-sim: run ended after " + seconds_text(sim_s) + " of simulated time: " + why + "\n";
  if (options().stats) {
    const auto sd = floatsim::sd_counters();
    char b[512];
    std::snprintf(b, sizeof b,
                  "  simulated time   %.3f s\n"
                  "  host time        %.3f s\n"
                  "  speed            %.0f x real time\n"
                  "  main cycles      %llu\n"
                  "  SD block reads   %llu\n"
                  "  SD block writes  %llu\n"
                  "  log records      %llu\n"
                  "  simulator events %llu\n",
                  sim_s, host_s, host_s > 0 ? sim_s / host_s : 0.0,
                  static_cast<unsigned long long>(watch().cycles),
                  static_cast<unsigned long long>(sd.reads), static_cast<unsigned long long>(sd.writes),
                  static_cast<unsigned long long>(log.records),
                  static_cast<unsigned long long>(sim::mcu().events_run()));
    s += b;
  }
  s += floatsim::log_report(options(), watch(), log);
  s += failed;
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
  look_for_leaks();
  std::_Exit(status);
}

// Every so often in simulated time: notice signals, take the monitor's
// lines, redraw the progress line, and keep pace with the wall clock when
// asked to. A run that nobody steers needs it only for signals and the
// progress line, which a simulated second (a few microseconds of host time)
// serves soon enough; the monitor's granularity under "continue" is 100 ms,
// as documented.
sim::Nanos housekeeping_every = 100 * sim::kMs;
sim::Nanos housekeeping_period() {
  if (options().realtime) return 10 * sim::kMs;
  if (!options().monitor.empty()) return 100 * sim::kMs;
  return sim::kSec;
}
void housekeeping() {
  floatsim::liveness::heartbeat();
  floatsim::monitor::poll();
  progress().update(sim::mcu().now());
  if (options().realtime) {
    // A run held back (paused by the monitor, stopped by the shell) goes on
    // at the wall clock's pace from where it is, rather than racing to
    // catch up.
    const auto host_now = std::chrono::steady_clock::now();
    if (host_start + std::chrono::nanoseconds(sim::mcu().now()) + std::chrono::seconds(1) < host_now)
      host_start = host_now - std::chrono::nanoseconds(sim::mcu().now());
    std::this_thread::sleep_until(host_start + std::chrono::nanoseconds(sim::mcu().now()));
  }
  sim::mcu().schedule_in(housekeeping_every, housekeeping);
}

// The console, before every ordinary static constructor (see start_order.h).
struct ConsoleFirst {
  ConsoleFirst() {
    static std::ios_base::Init iostreams;
    static Console con;
    console = &con;
    std::cout.rdbuf(&con);
    sim::mcu().set_halt_handler([](const std::string&) {
      std::cout.flush();
      if (console) console->drain();
    });
  }
};
__attribute__((init_priority(sim::kStartConsole))) ConsoleFirst console_first;

}  // namespace

namespace {

// --until: the condition met ends the run at once, on virtual time.
void until_met(const std::string& how) {
  if (run_ending) return;
  const auto& u = options().until;
  watch().emit(floatsim::JsonLine(sim::mcu().now(), "until").str("condition", u.text).boolean("met", true));
  end_run(0, "--until " + u.text + " held: " + how);
}

void console_line(const std::string& line, sim::Nanos t) {
  watch().console_line(line, t);
  if (floatsim::until_met_by_console(options().until, line)) until_met("console line '" + line + "'");
}

}  // namespace

// The monitor's commands act on the run through these.
static void start_monitor(const floatsim::FaultContext& faults) {
  static floatsim::FaultContext ctx;
  ctx = faults;
  floatsim::monitor::Hooks h;
  h.inject = [](const std::string& text) {
    floatsim::FaultSetting f;
    const std::string err = floatsim::parse_fault(text, floatsim::Fault::kLive, f);
    if (!err.empty()) return err;
    const std::string name = f.fault->name;
    if (options().no_card && (name.rfind("card-", 0) == 0 || name == "power-cut-after-writes"))
      return name + " acts on the card; this run has none (--no-card)";
    watch().emit(floatsim::JsonLine(sim::mcu().now(), "fault").str("fault", f.text()).str("from", "monitor"));
    floatsim::apply_fault(f, ctx);
    return std::string();
  };
  h.query_json = [] {
    const auto& w = watch();
    floatsim::JsonLine j(sim::mcu().now(), "query");
    j.str("state", w.state).boolean("clock_set", w.clock_set);
    if (w.log_dir.empty()) j.null("log");
    else j.str("log", w.log_file.empty() ? w.log_dir : w.log_dir + "/" + w.log_file);
    j.integer("records", static_cast<long long>(w.records_written));
    // The members without the braces: {"t": ..., "event": "query", ...}
    std::string t = j.text();
    return t.substr(1, t.size() - 3);
  };
  h.query_words = [] {
    const auto& w = watch();
    char b[64];
    std::snprintf(b, sizeof b, "t=%.3f s", static_cast<double>(sim::mcu().now()) / 1e9);
    return std::string(b) + " state=" + (w.state.empty() ? "-" : w.state) +
           " clock=" + (w.clock_set ? "set" : "not-set") +
           " log=" + (w.log_dir.empty() ? "-" : w.log_file.empty() ? w.log_dir : w.log_dir + "/" + w.log_file) +
           " records=" + std::to_string(w.records_written);
  };
  h.logged = [](const std::string& command, const std::string& argument) {
    floatsim::JsonLine j(sim::mcu().now(), "monitor");
    j.str("command", command);
    if (!argument.empty()) j.str("argument", argument);
    watch().emit(j);
  };
  h.quit = [](const std::string& why) { end_run(0, why); };
  h.paused = [](const std::string& why) { watch().emit(floatsim::JsonLine(sim::mcu().now(), "paused").str("reason", why)); };
  h.idle = [] { floatsim::liveness::heartbeat(); };
  floatsim::monitor::start(h);
}

void Console::on_broken_pipe() {
  if (!run_ending) end_run(floatsim::liveness::status_for_signal(SIGPIPE), "standard output closed (SIGPIPE)");
}

// The firmware ends the program with exit(); the link routes that call here
// so the run ends with its summary and the firmware's status.
extern "C" [[noreturn]] void __wrap_exit(int status) {
  end_run(status, "the firmware called exit(" + std::to_string(status) + ")");
}

int main(int argc, char** argv) {
  // @FILE arguments (a scenario file) first, then the options as given.
  std::vector<std::string> args;
  const std::string files = floatsim::expand_response_files(argc, argv, args);
  if (!files.empty()) {
    std::fprintf(stderr, "float-sim: %s\n%s", files.c_str(), floatsim::kTryHelp);
    std::_Exit(2);
  }
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  const std::string err = floatsim::parse(static_cast<int>(args.size()), arg_ptrs.data(), options(),
                                          static_cast<std::int64_t>(std::time(nullptr)));
  if (!err.empty()) {
    std::fprintf(stderr, "float-sim: %s\n%s", err.c_str(), floatsim::kTryHelp);
    std::_Exit(2);
  }
  if (options().help || options().version) {
    std::fputs(options().help ? floatsim::usage().c_str() : (std::string("float-sim ") + floatsim::kVersion + "\n").c_str(),
               stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
  const auto options_event = [&] {
    watch().emit(floatsim::JsonLine(0, "options")
                     .strings("args", std::vector<std::string>(argv + 1, argv + argc))
                     .str("version", floatsim::kVersion));
  };
  if (options().serve_instruments) {
    const std::string events_err = watch().open(options().events);
    if (!events_err.empty()) {
      std::fprintf(stderr, "float-sim: %s\n", events_err.c_str());
      std::_Exit(2);
    }
    options_event();
    floatsim::serve_instruments(options(), watch());
  }
  // A reader gone shows as EPIPE on the write, which ends the run with its
  // summary (Console::drain); the signal would end it mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit shows as a failed write (EFBIG), reported as a full
  // disk is, rather than a kill mid-line.
  std::signal(SIGXFSZ, SIG_IGN);
  const auto refuse = [](const std::string& why) {
    card_image().forget_snapshot_name();
    std::fprintf(stderr, "float-sim: %s\n", why.c_str());
    std::_Exit(2);
  };
  // A port that cannot be had refuses the run before the card is touched.
  const std::string ports = floatsim::open_ports(options());
  if (!ports.empty()) refuse(ports);
  floatsim::Options wired = options();
  if (!options().no_card) {
    const std::string card_err = card_image().open(options().card, options().snapshot, floatsim::kExampleConfig);
    if (!card_err.empty()) refuse(card_err);
    wired.card = card_image().medium_path();
    card_before() = floatsim::list_card(card_image().medium_fd());
  }
  const std::string events_err = watch().open(options().events);
  if (!events_err.empty()) refuse(events_err);
  if (!options().monitor.empty()) {
    const std::string monitor_err = floatsim::monitor::open(options().monitor);
    if (!monitor_err.empty()) refuse(monitor_err);
  }
  host_start = std::chrono::steady_clock::now();

  const std::string wire_err = floatsim::wire_board(wired);
  if (!wire_err.empty()) refuse(wire_err);
  card_image().forget_snapshot_name();
  floatsim::attach_ports();
  const std::string trace = floatsim::start_trace(options());
  if (!trace.empty()) refuse(trace);
  options_event();
  {
    floatsim::JsonLine up(0, "power_up");
    if (options().no_card) up.null("card");
    else up.str("card", options().card);
    up.boolean("snapshot", options().snapshot).integer("utc_unix", options().utc_unix);
    watch().emit(up);
  }
  const floatsim::FaultContext faults{[](const std::string& why) { end_run(0, why); }};
  floatsim::apply_start_faults(options(), faults, [](const floatsim::FaultSetting& f) {
    watch().emit(floatsim::JsonLine(sim::mcu().now(), "fault").str("fault", f.text()).str("from", "start"));
  });
  const bool monitored = !options().monitor.empty();
  if (options().until.kind != floatsim::Until::Kind::none || monitored) {
    watch().on_emit = [](const floatsim::JsonLine& j) {
      floatsim::monitor::event(j.text());
      const auto& w = watch();
      if (floatsim::until_met_by_event(options().until, j.event(), j.text(), w.records_written))
        until_met("event " + j.event());
    };
  }
  // The clock set, as the RTC sees it: the report and --until need it too.
  sim::rtc().on_set = [](const sim::Calendar& before, std::uint32_t ss_before, bool time) {
    std::uint32_t ss = 0;
    const sim::Calendar after = sim::rtc().now(&ss);
    watch().rtc_set(before, ss_before, time, after, ss, sim::rtc().sync_prediv(), sim::mcu().now());
  };
  if (watch().logging() || monitored || options().until.kind == floatsim::Until::Kind::event) {
    for (int link : {1, 2})
      sim::uart(link).wire_tap = [link](bool to_far, std::uint8_t c) { watch().wire_char(link, to_far, c, sim::mcu().now()); };
  }
  progress().start(options().duration, ::isatty(2) != 0);

  auto& m = sim::mcu();
  // A simulation diagnostic (the image's disk full, a lock-up) ends with
  // the summary too.
  m.set_halt_handler([](const std::string& why) {
    if (!run_ending) end_run(70, why);
  });
  if (options().duration != sim::kNever) {
    m.set_deadline(options().duration, [] {
      const auto& u = options().until;
      if (u.kind == floatsim::Until::Kind::none) end_run(0, "duration reached");
      watch().emit(floatsim::JsonLine(sim::mcu().now(), "until").str("condition", u.text).boolean("met", false));
      end_run(floatsim::kStatusUnmet, "duration reached before --until " + u.text + " held");
    });
  }
  floatsim::schedule_timed_events(options().at, faults, [](const floatsim::TimedEvent& e) {
    watch().emit(floatsim::JsonLine(sim::mcu().now(), "fault").str("fault", e.fault.text()).str("from", "at"));
  });
  floatsim::liveness::start(end_run);
  housekeeping_every = housekeeping_period();
  m.schedule_in(housekeeping_every, housekeeping);
  // Only a run that goes ahead shows the firmware's first lines.
  console->release(options().realtime || ::isatty(1));
  if (monitored) start_monitor(faults);
  const int status = firmware_main();
  end_run(status, "the firmware returned from main with " + std::to_string(status));
}
