// float-sim: powers up the simulated float and runs its firmware unchanged.
//
// The firmware keeps its own main(). This file powers the board up before
// the firmware's static constructors run (the options are read there), and
// ends the run: at the chosen duration, on Ctrl-C, on a power cut, or when
// the firmware calls exit().
#include <unistd.h>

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

#include "options.h"
#include "real_wires.h"
#include "sim/core/mcu.h"
#include "wiring.h"

namespace {

// Read before ordinary static constructors run, so not an ordinary static.
floatsim::Options& options() {
  static floatsim::Options o;
  return o;
}

// The console: forwards the firmware's standard output, counting the lines
// the summary reports. Output is written in large blocks unless somebody
// watches it live (a terminal, or --realtime); the firmware's flushes then
// reach the screen at once.
class Console : public std::streambuf {
 public:
  explicit Console(bool live) : live_(live) { setp(buf_, buf_ + sizeof buf_); }
  void drain() {
    const char* p = pbase();
    std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    for (std::size_t i = 0; i < n; ++i) scan(p[i]);
    while (n > 0) {
      const ssize_t w = ::write(1, p, n);
      if (w <= 0) break;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    setp(buf_, buf_ + sizeof buf_);
  }
  std::uint64_t cycles = 0;
  std::uint64_t records = 0;

 protected:
  int_type overflow(int_type ch) override {
    drain();
    if (ch != traits_type::eof()) {
      *pptr() = static_cast<char>(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override {
    if (live_) drain();
    return 0;
  }

 private:
  void scan(char c) {
    if (c == '\n') {
      line_done();
      line_.clear();
    } else if (line_.size() < 512) {
      line_.push_back(c);
    }
  }
  // Counts the lines the summary reports and notes where the log went.
  void line_done() {
    if (line_.rfind("Start state machine cycle: ", 0) == 0) ++cycles;
    // A record's echo may follow the writer's fragments on the same line.
    if (line_.find("$stmch\t") != std::string::npos) ++records;
    const std::string created = "Directory created: ";
    auto p = line_.find(created);
    if (p != std::string::npos) {
      p += created.size();
      log_dir = line_.substr(p, line_.find(" ... ", p) - p);
    }
    const std::string opened = " File opened ";
    p = line_.find(opened);
    if (p != std::string::npos && line_.find("Directory changed to: ") != std::string::npos) {
      p += opened.size();
      log_file = line_.substr(p, line_.find(" ... ", p) - p);
    }
  }

 public:
  std::string log_dir, log_file;

 private:
  bool live_;
  std::string line_;
  char buf_[1 << 16];
};

Console* console = nullptr;
std::chrono::steady_clock::time_point host_start;
volatile std::sig_atomic_t interrupted = 0;

std::string seconds_text(double s) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f s", s);
  return b;
}

[[noreturn]] void end_run(int status, const std::string& why) {
  std::cout.flush();
  if (console) console->drain();
  floatsim::end_trace();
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
                  static_cast<unsigned long long>(console ? console->cycles : 0),
                  static_cast<unsigned long long>(sd.reads), static_cast<unsigned long long>(sd.writes),
                  static_cast<unsigned long long>(console ? console->records : 0),
                  static_cast<unsigned long long>(sim::mcu().events_run()));
    s += b;
  }
  s += floatsim::after_run_note(options(), console ? console->log_dir : "", console ? console->log_file : "");
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(status);
}

void on_sigint(int) { interrupted = 1; }

// Every so often in simulated time: notice Ctrl-C, and keep pace with the
// wall clock when asked to. Rare enough not to slow a fast run.
sim::Nanos housekeeping_period() { return options().realtime ? 10 * sim::kMs : 100 * sim::kMs; }
void housekeeping() {
  if (interrupted) end_run(0, "interrupted");
  if (options().realtime) {
    const auto due = host_start + std::chrono::nanoseconds(sim::mcu().now());
    std::this_thread::sleep_until(due);
  }
  sim::mcu().schedule_in(housekeeping_period(), housekeeping);
}

// Runs after the board's power-on (priorities 101, 102) and before every ordinary
// static constructor, so the firmware's first lines already meet the
// configured board. glibc hands constructors the program's arguments.
__attribute__((constructor(103))) void float_sim_start(int argc, char** argv, char**) {
  static std::ios_base::Init iostreams;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(floatsim::usage().c_str(), stdout);
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  const std::string err = floatsim::parse(argc, argv, options(), static_cast<std::int64_t>(std::time(nullptr)));
  if (!err.empty()) {
    std::fprintf(stderr, "float-sim: %s\n%s", err.c_str(), floatsim::usage().c_str());
    std::_Exit(2);
  }
  if (options().serve_instruments) floatsim::serve_instruments(options());
  host_start = std::chrono::steady_clock::now();
  static Console con(options().realtime || ::isatty(1));
  console = &con;
  std::cout.rdbuf(&con);

  const std::string ports = floatsim::open_ports(options());
  if (!ports.empty()) {
    std::fprintf(stderr, "float-sim: %s\n", ports.c_str());
    std::_Exit(2);
  }
  const std::string wired = floatsim::wire_board(options(), [](const std::string& why) { end_run(0, why); });
  if (!wired.empty()) {
    std::fprintf(stderr, "float-sim: %s\n", wired.c_str());
    std::_Exit(2);
  }
  floatsim::attach_ports();
  const std::string trace = floatsim::start_trace(options());
  if (!trace.empty()) {
    std::fprintf(stderr, "float-sim: %s\n", trace.c_str());
    std::_Exit(2);
  }

  auto& m = sim::mcu();
  m.set_halt_handler([](const std::string&) {
    std::cout.flush();
    if (console) console->drain();
    floatsim::end_trace();
  });
  if (options().duration != sim::kNever) m.set_deadline(options().duration, [] { end_run(0, "duration reached"); });
  std::signal(SIGINT, on_sigint);
  std::signal(SIGTERM, on_sigint);
  m.schedule_in(housekeeping_period(), housekeeping);
}

}  // namespace

// The firmware ends the program with exit(); the link routes that call here
// so the run ends with its summary and the firmware's status.
extern "C" [[noreturn]] void __wrap_exit(int status) {
  end_run(status, "the firmware called exit(" + std::to_string(status) + ")");
}
