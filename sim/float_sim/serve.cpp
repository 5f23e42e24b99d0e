// --serve-instruments: the receiver and CTD models without the float, for
// other programs to talk to (the firmware on an emulated processor, gpsd, a
// terminal program). Each model sits at the far end of its link as in a
// run; a client's bytes reach it at the link's character rate, as from the
// chip's transmitter, and its answers go to the client as they start on the
// wire. Time runs at the wall clock's pace.
//
// With --events, a third served end takes the firmware's console as the
// other program prints it (the emulated board's standard output), so that
// the event log holds the firmware's events and the two links' lines as a
// run of float-sim's own does.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "event_log.h"
#include "options.h"
#include "real_wires.h"
#include "sim/periph/uart_model.h"
#include "sim/wires/pump.h"
#include "sim/wires/wire.h"
#include "wiring.h"

namespace floatsim {

namespace {

volatile std::sig_atomic_t stop = 0;
void on_stop(int) { stop = 1; }

// A client's bytes on their way to the model, one character time apart.
class Feeder {
 public:
  Feeder(sim::UartModel& link, int number, RunWatch& watch) : link_(link), number_(number), watch_(watch) {}
  void push(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n && q_.size() < kMaxQueued; ++i) q_.push_back(p[i]);
    if (!busy_) next();
  }

 private:
  static constexpr std::size_t kMaxQueued = 1 << 16;
  void next() {
    busy_ = !q_.empty();
    if (!busy_) return;
    sim::mcu().schedule_in(link_.far_settings().char_time(), [this] {
      const std::uint8_t c = q_.front();
      q_.pop_front();
      // The chip's transmitter is the client here: its characters are on
      // the wire as they reach the model.
      if (watch_.logging()) watch_.wire_char(number_, true, c, sim::mcu().now());
      if (link_.peer()) link_.peer()->on_char(c);
      next();
    });
  }
  sim::UartModel& link_;
  int number_;
  RunWatch& watch_;
  std::deque<std::uint8_t> q_;
  bool busy_ = false;
};

// The models' characters, as they start on the wire, to their clients, and
// to the event log as they go: a client that has a reply finds its line in
// the log.
class ToClients : public sim::LineTap {
 public:
  wires::Wire* wire[2] = {nullptr, nullptr};
  RunWatch* watch = nullptr;
  void on_line_char(int usart, bool from_chip, std::uint8_t c, const sim::LineSettings&) override {
    if (from_chip || usart < 1 || usart > 2) return;
    if (watch) watch->wire_char(usart, false, c, sim::mcu().now());
    if (wire[usart - 1]) wire[usart - 1]->send(&c, 1);
  }
};

// The console's bytes, line by line, to the event log at the time they come.
class ConsoleLines {
 public:
  explicit ConsoleLines(RunWatch& watch) : watch_(watch) {}
  void push(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == '\n') {
        watch_.console_line(line_, sim::mcu().now());
        line_.clear();
      } else if (line_.size() < kLineMax) {
        line_.push_back(static_cast<char>(p[i]));
      }
    }
  }

 private:
  // As float-sim's own console: a longer line is cut, never a run stalled.
  static constexpr std::size_t kLineMax = 512;
  RunWatch& watch_;
  std::string line_;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "float-sim: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

void serve_instruments(const Options& o, RunWatch& watch) {
  Options models = o;
  models.no_card = true;
  const std::string wired = wire_board(models);
  if (!wired.empty()) fail(wired);
  {
    // What has no meaning without a float is said, not silently dropped.
    std::vector<std::string> ignored;
    for (const std::string& g : o.given) {
      const bool power = g.rfind("--power-cut", 0) == 0;
      if ((g == "--card" || g == "--no-card" || g == "--snapshot" || g == "--stats" ||
           g == "--realtime" || g == "--at" || g == "--until" || g == "--monitor" || power) &&
          std::find(ignored.begin(), ignored.end(), g) == ignored.end())
        ignored.push_back(g);
    }
    std::string list;
    for (const auto& g : ignored) list += (list.empty() ? "" : ", ") + g;
    if (!list.empty())
      std::fprintf(stderr, "float-sim: --serve-instruments runs no float: it ignores %s\n", list.c_str());
    Options live = o;
    live.faults.clear();
    for (const FaultSetting& f : o.faults)
      if (std::string(f.fault->name).rfind("power-cut", 0) != 0) live.faults.push_back(f);
    apply_start_faults(live, FaultContext{}, {});
  }

  const std::uint32_t baud = sim::uart(1).far_settings().baud;
  std::unique_ptr<wires::Wire> gnss, ctd, console;
  const bool logging = watch.logging();
  std::string err;
  std::string host;
  std::uint16_t port = 0;
  if (o.serve_on == "pty") {
    gnss = wires::serve_pty("gnss", baud, &err);
    if (gnss) ctd = wires::serve_pty("ctd", sim::uart(2).far_settings().baud, &err);
    if (ctd && logging) console = wires::serve_pty("console", baud, &err);
  } else if (o.serve_on.rfind("unix:", 0) == 0) {
    const std::string dir = o.serve_on.substr(5);
    gnss = wires::serve_unix("gnss", dir + "/gnss.sock", &err);
    if (gnss) ctd = wires::serve_unix("ctd", dir + "/ctd.sock", &err);
    if (ctd && logging) console = wires::serve_unix("console", dir + "/console.sock", &err);
  } else if (wires::parse_tcp(o.serve_on, host, port)) {
    gnss = wires::serve_tcp("gnss", host, port, &err);
    if (gnss) ctd = wires::serve_tcp("ctd", host, port == 0 ? 0 : static_cast<std::uint16_t>(port + 1), &err);
    if (ctd && logging)
      console = wires::serve_tcp("console", host, port == 0 ? 0 : static_cast<std::uint16_t>(port + 2), &err);
  } else {
    err = "cannot serve on " + o.serve_on;
  }
  if (!gnss || !ctd || (logging && !console)) fail(err);

  std::fprintf(stderr, "float-sim: gnss on %s\nfloat-sim: ctd on %s\n", gnss->where().c_str(), ctd->where().c_str());
  if (console) std::fprintf(stderr, "float-sim: console on %s\n", console->where().c_str());
  std::fflush(stderr);

  static Feeder to_gnss(sim::uart(1), 1, watch), to_ctd(sim::uart(2), 2, watch);
  static ConsoleLines lines(watch);
  if (console) console->on_bytes = [](const std::uint8_t* p, std::size_t n) { lines.push(p, n); };

  gnss->on_bytes = [](const std::uint8_t* p, std::size_t n) { to_gnss.push(p, n); };
  ctd->on_bytes = [](const std::uint8_t* p, std::size_t n) { to_ctd.push(p, n); };
  static ToClients tap;
  tap.wire[0] = gnss.get();
  tap.wire[1] = ctd.get();
  if (logging) tap.watch = &watch;
  sim::uart(1).set_tap(&tap);
  sim::uart(2).set_tap(&tap);

  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
  std::signal(SIGPIPE, SIG_IGN);
  wires::Pump pump;
  pump.add(gnss.get());
  pump.add(ctd.get());
  if (console) pump.add(console.get());
  auto& m = sim::mcu();
  // Served in real time: --duration, when given, is wall-clock time too.
  const sim::Nanos until = o.duration_given ? o.duration : sim::kNever;
  while (!stop && m.now() < until) {
    const sim::Nanos t = m.now() + sim::kMs;
    pump.wait_until(t);
    m.advance_to(t);
  }
  // Closing the server ends removes their sockets.
  sim::uart(1).set_tap(nullptr);
  sim::uart(2).set_tap(nullptr);
  gnss.reset();
  ctd.reset();
  console.reset();
  std::fprintf(stderr, "float-sim: stopped serving after %.3f s\n", static_cast<double>(m.now()) / 1e9);
  int status = 0;
  if (logging) {
    JsonLine end(m.now(), "end");
    end.integer("status", 0).str("reason", stop ? "stopped by a signal" : "duration reached").null("log");
    end.integer("records", static_cast<long long>(watch.records_written)).null("card_reads").null("card_writes");
    watch.emit(end);
    const std::string why = watch.close();
    if (!why.empty()) {
      std::fprintf(stderr, "float-sim: could not write the event log %s: %s\n", o.events.c_str(), why.c_str());
      status = kStatusOutputFailed;
    }
  }
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace floatsim
