// How fast the simulation runs a mission, and how far that is above the least
// any simulation of this firmware could cost per tick.
//
// The standard run (console to /dev/null, on a snapshot of a fresh card) for
// an hour and for a day, against the per-tick floor: a loop that does only
// what every simulated millisecond must do, for the same day: step the
// virtual clock, call the firmware's own SysTick handler through the vector
// table, and make the delay loop's compare. All figures are CPU seconds (the
// float-sim child's user and system time, the floor's thread time); the runs
// are interleaved and each figure is the best of several, so that a machine
// busy with other work changes the ratio far less than the times.
//
// usage: bench_float_sim [REPETITIONS]   (default 3)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "sim/core/mcu.h"
#include "sim/core/start_order.h"
#include "stm32h7xx.h"
#include "stm32h7xx_hal.h"

// The floor's virtual clock: outside the loop's function, so that every step
// is stored as the simulator stores its own.
sim::Nanos floor_clock = 0;

namespace {

// The firmware's static constructors talk on the console; here nobody listens.
struct QuietConsole {
  QuietConsole() {
    static std::ios_base::Init iostreams;
    std::cout.rdbuf(nullptr);
  }
};
__attribute__((init_priority(sim::kStartConsole))) QuietConsole quiet_console;

constexpr double kHour = 3600, kDay = 86400;

double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One simulated span of nothing but ticks, as HAL_Delay waits them out. The
// delay's compare reads the tick counter in line (the HAL keeps both in one
// file), so here it is a compare on a counter in memory, the clock, not a call.
double floor_run(double seconds) {
  const sim::Mcu::Handler tick = sim::mcu().vector(SysTick_IRQn);
  if (!tick) {
    std::fprintf(stderr, "no SysTick vector\n");
    std::exit(1);
  }
  const auto ticks = static_cast<std::uint32_t>(seconds * 1000);
  const double t0 = thread_cpu();
  const sim::Nanos end = floor_clock + ticks * sim::kMs;
  while (floor_clock < end) {
    floor_clock += sim::kMs;
    tick();
  }
  return thread_cpu() - t0;
}

// The same span of ticks through the simulator's own wait: HAL_Delay on the
// simulated core with nothing else scheduled, so every tick takes the
// direct path. Between the floor and the whole run: what the tick path
// itself adds, apart from everything else a run does.
double delay_run(double seconds) {
  auto& m = sim::mcu();
  if (!m.systick_running()) m.systick_start(sim::kMs);
  const double t0 = thread_cpu();
  HAL_Delay(static_cast<std::uint32_t>(seconds * 1000) - 1);  // HAL_Delay adds one
  return thread_cpu() - t0;
}

// float-sim as a user runs it; its CPU time (user and system) in seconds.
double sim_run(const std::string& dir, const char* duration, bool snapshot) {
  // The card is made a day earlier, so that the measured runs find no log
  // directory of their own start on it and write their logs as a mission does.
  std::vector<std::string> args = {FLOAT_SIM_PATH, "--card", "card.img", "--utc",
                                   snapshot ? "2021-03-05T02:00:00Z" : "2021-03-04T02:00:00Z",
                                   "--duration", duration};
  if (snapshot) args.push_back("--snapshot");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "float-sim --duration %s failed (status %d)\n", duration, status);
    std::exit(1);
  }
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

struct Figure {
  std::vector<double> cpu;
  double best() const { return *std::min_element(cpu.begin(), cpu.end()); }
  double worst() const { return *std::max_element(cpu.begin(), cpu.end()); }
};

void row(const char* label, double sim_seconds, const Figure& f) {
  const double b = f.best();
  std::printf("%-10s %10.3f %14.0f %16.2f   (worst %.3f)\n", label, b, sim_seconds / b, b * 1e6 / sim_seconds,
              f.worst());
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/bench-float-sim-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  sim_run(dir, "1s", false);  // makes the card image once, outside the figures

  Figure hour, day, floor, ticks;
  std::vector<double> ratios;
  for (int i = 0; i < reps; ++i) {
    floor.cpu.push_back(floor_run(kDay));
    ticks.cpu.push_back(delay_run(kDay));
    hour.cpu.push_back(sim_run(dir, "1h", true));
    day.cpu.push_back(sim_run(dir, "1d", true));
    ratios.push_back(day.cpu.back() / floor.cpu.back());
  }
  std::printf("CPU seconds, best of %d interleaved repetitions (worst in brackets)\n", reps);
  std::printf("%-10s %10s %14s %16s\n", "simulated", "host s", "x real time", "host us/sim s");
  row("1h", kHour, hour);
  row("1d", kDay, day);
  row("floor 1d", kDay, floor);
  row("ticks 1d", kDay, ticks);
  std::printf("simulator / per-tick floor, 1d: %.2f (best over best; each repetition's own:", day.best() / floor.best());
  for (double r : ratios) std::printf(" %.2f", r);
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  std::printf(")\nmedian of the repetitions' own ratios: %.2f\n",
              n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2);
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
