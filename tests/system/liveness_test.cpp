// A run ends when asked, or as stalled, even when the firmware never lets
// virtual time pass.
#include <gtest/gtest.h>

#include <fstream>

#include "float_sim_run.h"

namespace {

const std::string kProbe = LIVENESS_PROBE_PATH;

// Starts cmd in the background, waits for "ready" on its output, sends the
// signal and returns the exit status.
int signalled(const SimDir& dir, const std::string& cmd, const char* sig) {
  int status = -1;
  const std::string out = dir.sh(cmd + " >run.out 2>run.err & p=$!; "
                                 "while ! grep -q 'ready\\|Start state machine' run.out 2>/dev/null; do sleep 0.05; done; "
                                 "kill -" + std::string(sig) + " $p; wait $p; echo $?",
                                 &status);
  return std::atoi(out.c_str());
}

TEST(Liveness, ProbeVerdicts) {
  struct Case {
    const char* mode;
    const char* signal;  // sent once the probe is ready, or none
    int status;
    const char* says;
  } cases[] = {
      {"console-spin", nullptr, 3, "probe ended: the firmware stalled: 1000 console writes while virtual time stood still"},
      {"silent-spin", nullptr, 3, "float-sim: the firmware stalled: virtual time has not moved for 1 s of host time"},
      {"waiting", nullptr, 0, ""},
      {"wait-forever", "INT", 130, "probe ended: interrupted (SIGINT)"},
      {"wait-forever", "TERM", 143, "probe ended: terminated (SIGTERM)"},
      // Nothing is called that could act on it: the host watchdog ends the run.
      {"busy", "TERM", 143, "float-sim: terminated (SIGTERM); the firmware runs without waiting"},
  };
  for (const auto& c : cases) {
    SimDir dir;
    const std::string cmd = "'" + kProbe + "' " + c.mode;
    int status;
    if (c.signal) {
      status = signalled(dir, cmd, c.signal);
    } else {
      dir.sh(cmd + " >run.out 2>run.err", &status);
    }
    EXPECT_EQ(status, c.status) << c.mode;
    EXPECT_NE(dir.sh("cat run.err").find(c.says), std::string::npos) << c.mode << ": " << dir.sh("cat run.err");
  }
}

TEST(Liveness, FloatSimEndsOnSignalsWithItsSummary) {
  struct Case {
    const char* signal;
    int status;
    const char* says;
  } cases[] = {{"INT", 130, "interrupted (SIGINT)"}, {"TERM", 143, "terminated (SIGTERM)"}};
  for (const auto& c : cases) {
    SimDir dir;
    const int status = signalled(dir, "'" + std::string(FLOAT_SIM_PATH) + "' --utc 2021-03-05T14:22:30Z --duration forever --no-card", c.signal);
    EXPECT_EQ(status, c.status) << c.signal;
    const std::string err = dir.sh("cat run.err");
    EXPECT_NE(err.find("float-sim: run ended after "), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

}  // namespace
