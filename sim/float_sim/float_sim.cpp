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
#include <chrono>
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
#include "options.h"
#include "progress.h"
#include "real_wires.h"
#include "sim/core/mcu.h"
#include "sim/core/start_order.h"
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
    for (const auto& l : held_lines_) watch().console_line(l.first, l.second);
    held_lines_.clear();
    if (live_) drain();
  }
  void drain() {
    const char* p = buf_;
    std::size_t n = used_;
    while (n > 0) {
      const ssize_t w = ::write(1, p, n);
      if (w <= 0) break;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    used_ = 0;
  }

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
      else watch().console_line(line_, sim::mcu().now());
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

  bool live_ = false;
  bool holding_ = true;
  std::vector<std::pair<std::string, sim::Nanos>> held_lines_;
  std::string line_;
  char buf_[1 << 16];
  std::size_t used_ = 0;
};

Console* console = nullptr;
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
// last bytes, the progress line gone, the event log's last line.
void wind_up(int status, const std::string& why) {
  progress().clear();
  std::cout.flush();
  if (console) console->drain();
  floatsim::end_trace();
  watch().emit(floatsim::JsonLine(sim::mcu().now(), "end").integer("status", status).str("reason", why));
  watch().close();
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
  // The card as the run left it, read before the words that report on it.
  floatsim::RunLog log;
  if (!options().no_card) log = floatsim::find_run_log(card_image().medium_fd(), card_before());
  wind_up(status, why);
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
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
  look_for_leaks();
  std::_Exit(status);
}

// Every so often in simulated time: notice signals, and keep pace with the
// wall clock when asked to. Rare enough not to slow a fast run.
sim::Nanos housekeeping_period() { return options().realtime ? 10 * sim::kMs : 100 * sim::kMs; }
void housekeeping() {
  floatsim::liveness::heartbeat();
  progress().update(sim::mcu().now());
  if (options().realtime) {
    const auto due = host_start + std::chrono::nanoseconds(sim::mcu().now());
    std::this_thread::sleep_until(due);
  }
  sim::mcu().schedule_in(housekeeping_period(), housekeeping);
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

// The firmware ends the program with exit(); the link routes that call here
// so the run ends with its summary and the firmware's status.
extern "C" [[noreturn]] void __wrap_exit(int status) {
  end_run(status, "the firmware called exit(" + std::to_string(status) + ")");
}

int main(int argc, char** argv) {
  const std::string err = floatsim::parse(argc, argv, options(), static_cast<std::int64_t>(std::time(nullptr)));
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
  if (options().serve_instruments) floatsim::serve_instruments(options());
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
  host_start = std::chrono::steady_clock::now();

  const std::string wire_err = floatsim::wire_board(wired, [](const std::string& why) { end_run(0, why); });
  if (!wire_err.empty()) refuse(wire_err);
  card_image().forget_snapshot_name();
  floatsim::attach_ports();
  const std::string trace = floatsim::start_trace(options());
  if (!trace.empty()) refuse(trace);
  {
    floatsim::JsonLine up(0, "power_up");
    if (options().no_card) up.null("card");
    else up.str("card", options().card);
    up.boolean("snapshot", options().snapshot).integer("utc_unix", options().utc_unix);
    watch().emit(up);
  }
  if (watch().logging()) {
    for (int link : {1, 2})
      sim::uart(link).wire_tap = [link](bool to_far, std::uint8_t c) { watch().wire_char(link, to_far, c, sim::mcu().now()); };
  }
  progress().start(options().duration, ::isatty(2) != 0);

  auto& m = sim::mcu();
  m.set_halt_handler([](const std::string& why) {
    wind_up(70, why);
    look_for_leaks();
  });
  if (options().duration != sim::kNever) m.set_deadline(options().duration, [] { end_run(0, "duration reached"); });
  floatsim::schedule_timed_events(options().at, [](const std::string& why) { end_run(0, why); });
  floatsim::liveness::start(end_run);
  m.schedule_in(housekeeping_period(), housekeeping);
  // Only a run that goes ahead shows the firmware's first lines.
  console->release(options().realtime || ::isatty(1));
  const int status = firmware_main();
  end_run(status, "the firmware returned from main with " + std::to_string(status));
}
