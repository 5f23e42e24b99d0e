// A recorded receiver served on a pty, with a float-sim on the other end: the
// recording reaches a real port at its own pace and the float sets its clock
// from it. Real time: waits are bounded generously and end only a test that
// has already failed; no wall-clock duration is asserted.
#include <signal.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "system/float_sim_run.h"
#include "wires/child.h"

namespace {

constexpr int kBound = 30000;  // ms

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecordedReceiverOnAPty, TheFloatOnTheOtherEndSetsItsClockFromTheRecording) {
  SimDir dir;
  const std::string recording = std::string(SCENARIOS_DIR) + "/recordings/ublox-sydney-2022-06-01.nmea";
  Child server({FLOAT_SIM_PATH, "--serve-instruments", "--gnss-replay", recording});
  std::string line, gnss;
  while (gnss.empty() && server.next_err_line(line, kBound))
    if (line.rfind("float-sim: gnss on ", 0) == 0) gnss = line.substr(19);
  ASSERT_FALSE(gnss.empty()) << server.err();

  Child sim({FLOAT_SIM_PATH, "--no-card", "--duration", "6s", "--gnss-port", gnss}, dir.file("console.txt"));
  ASSERT_EQ(sim.wait(kBound), 0) << sim.err();
  const std::string console = slurp(dir.file("console.txt"));
  // The recording runs from 23:59:57 on 1 June to 00:00:04 on 2 June; which
  // epoch the float meets depends on when it came.
  const std::size_t set = console.find("After mcuRTC set time: 2022-06-0");
  ASSERT_NE(set, std::string::npos) << console;
  const std::string when = console.substr(set + 23, 19);
  EXPECT_GE(when, "2022-06-01T23:59:57") << when;
  EXPECT_LE(when, "2022-06-02T00:00:04") << when;
  EXPECT_NE(console.find("Recovery state gps1.getPosition msg: $PUBX,00,"), std::string::npos) << console;
  EXPECT_NE(console.find(",S,1511"), std::string::npos) << console;  // off Sydney
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(kBound), 0) << server.err();
}

}  // namespace
