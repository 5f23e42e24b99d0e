// How fast the simulation runs a mission: simulated seconds per host second
// for an hour and for a day of the standard run (console to /dev/null), on a
// fresh card in a scratch directory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

double run(const std::string& dir, const char* duration, const char* utc) {
  const std::string cmd = std::string("cd ") + dir + " && " + FLOAT_SIM_PATH + " --card card.img --utc " + utc +
                          " --duration " + duration + " > /dev/null 2> /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "float-sim failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench-float-sim-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  run(dir, "1s", "2021-03-05T00:00:00Z");  // makes the card image once, outside the figures
  struct Case {
    const char* duration;
    double seconds;
    const char* utc;
  } cases[] = {{"1h", 3600, "2021-03-05T01:00:00Z"}, {"1d", 86400, "2021-03-05T02:00:00Z"}};
  std::printf("%-10s %10s %14s %16s\n", "simulated", "host s", "x real time", "host us/sim s");
  for (const auto& c : cases) {
    const double host = run(dir, c.duration, c.utc);
    std::printf("%-10s %10.3f %14.0f %16.2f\n", c.duration, host, c.seconds / host, host * 1e6 / c.seconds);
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
