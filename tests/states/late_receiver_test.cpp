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
  const char* name;
  std::vector<std::string> receiver;  // float-sim's options for the receiver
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
  std::vector<std::string> args = {"--card", "card.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "15s",
                                   "--events", "ev.jsonl"};
  args.insert(args.end(), GetParam().receiver.begin(), GetParam().receiver.end());
  const SimRun r = dir.run(args);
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
    ::testing::Values(
        LateCase{"1s", {"--gnss", "late=1s"},
                 {"0.020000000 state_entry", "0.033541671 gnss_request", "1.540541671 gnss_request",
                  "1.659291693 gnss_reply", "1.670000000 clock_set", "1.746000000 state_entry",
                  "1.763541671 gnss_request", "1.925000040 gnss_reply"},
                 "2021-03-05T14:22:31.000", "2021Mar05T142231"},
        LateCase{"3s", {"--gnss", "late=3s"},
                 {"0.020000000 state_entry", "0.033541671 gnss_request", "1.540541671 gnss_request",
                  "3.047541671 gnss_request", "3.166291693 gnss_reply", "3.177000000 clock_set",
                  "3.253000000 state_entry", "3.270541671 gnss_request", "3.432000040 gnss_reply"},
                 "2021-03-05T14:22:33.000", "2021Mar05T142233"},
        LateCase{"10s", {"--gnss", "late=10s"},
                 {"0.020000000 state_entry", "0.033541671 gnss_request", "1.540541671 gnss_request",
                  "3.047541671 gnss_request", "4.554541671 gnss_request", "6.061541671 gnss_request",
                  "7.568541671 gnss_request", "9.075541671 gnss_request", "10.582541671 gnss_request",
                  "10.701291693 gnss_reply", "10.712000000 clock_set", "10.788000000 state_entry",
                  "10.805541671 gnss_request", "10.967000040 gnss_reply"},
                 "2021-03-05T14:22:40.000", "2021Mar05T142240"},
        // A timed event: silent, then from 2 s on deaf for 1 s more.
        LateCase{"EventAt2s", {"--gnss", "silent", "--at", "2s:gnss=late=1s"},
                 {"0.020000000 state_entry", "0.033541671 gnss_request", "1.540541671 gnss_request",
                  "3.047541671 gnss_request", "3.166291693 gnss_reply", "3.177000000 clock_set",
                  "3.253000000 state_entry", "3.270541671 gnss_request", "3.432000040 gnss_reply"},
                 "2021-03-05T14:22:33.000", "2021Mar05T142233"}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver chattering from power-up is in the middle of its first
// sentence when the float first asks: that sentence's tail is not taken for
// a line, the next whole sentence is the receiver's own and is passed over,
// and the first line printed is the answer, in the cycle after its line
// feed, with nothing refused.
TEST(ChatteringReceiverRun, TheFirstRequestTakesNeitherATailNorTheReceiversOwnSentences) {
  SimDir dir;
  const SimRun r = dir.run({"--card", "card.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "300ms", "--gnss", "chatter",
                            "--events", "ev.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto first = r.out.find("gps1.getTime msg: ");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(first, r.out.find('\n', first) - first),
            "gps1.getTime msg: $PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,21*16\r");
  const auto steps = timeline(slurp(dir.file("ev.jsonl")), {"gnss_request", "gnss_reply", "clock_set", "error"});
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps[0], "0.033541671 gnss_request");
  EXPECT_EQ(steps[1], "0.077083358 gnss_reply");  // the first sentence's line feed
  EXPECT_EQ(steps[2], "0.131250042 gnss_reply");  // the second's, passed over
  EXPECT_EQ(steps[3], "0.200000064 gnss_reply");  // the answer's
  EXPECT_EQ(steps[4], "0.207000000 clock_set");   // taken in the next cycle
}

}  // namespace
