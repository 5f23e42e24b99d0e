// The whole float against a receiver that comes up after it, and against a
// chattering one whose sentence is under way at the first request: float-sim
// runs on virtual time, and its event log gives each step's exact time.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "system/float_sim_run.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The events named, each as "t event", in order.
std::vector<std::string> timeline(const std::string& jsonl, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& l : lines(jsonl)) {
    const auto t = l.find("\"t\": ");
    const auto e = l.find("\"event\": \"");
    if (t == std::string::npos || e == std::string::npos) continue;
    const std::string name = l.substr(e + 10, l.find('"', e + 10) - e - 10);
    for (const std::string& n : names)
      if (n == name) out.push_back(l.substr(t + 5, l.find(',', t) - t - 5) + " " + name);
  }
  return out;
}

struct LateCase {
  const char* late;
  std::vector<std::string> steps;  // gnss_request, gnss_reply, clock_set, state_entry
  const char* clock;               // the time the clock is set to
  const char* logDir;
};

class LateReceiverRun : public ::testing::TestWithParam<LateCase> {};

// The time query goes at 0.03 s and again every 1.5 s (the first cycle
// after it) until the receiver hears one; the clock is set from its answer,
// the log made, and the position taken with a single query.
TEST_P(LateReceiverRun, TheFloatSetsItsClockMakesItsLogAndTakesItsPosition) {
  SimDir dir;
  const SimRun r = dir.run({"--card", "card.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "15s", "--gnss",
                            GetParam().late, "--events", "ev.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(timeline(slurp(dir.file("ev.jsonl")), {"gnss_request", "gnss_reply", "clock_set", "state_entry"}),
            GetParam().steps);
  EXPECT_NE(r.out.find(std::string("After mcuRTC set time: ") + GetParam().clock), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("**Error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Recovery next action: moving to finishGetPosition"), std::string::npos) << r.out;
  const std::string log = dir.sh(std::string("mtype -i card.img ::/") + GetParam().logDir + "/MXQ001.000");
  EXPECT_EQ(lines(log).size(), 3u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    ComesUpAfter, LateReceiverRun,
    ::testing::Values(LateCase{"late=1s", {}, "", ""}, LateCase{"late=3s", {}, "", ""},
                      LateCase{"late=10s", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.late).substr(5); });

}  // namespace
