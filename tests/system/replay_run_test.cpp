// A whole run on a recorded receiver: the float takes its clock and its
// position from the recording.
#include <gtest/gtest.h>

#include <string>

#include "float_sim_run.h"

namespace {

const std::string kRecording = std::string(SCENARIOS_DIR) + "/recordings/ublox-sydney-2022-06-01.nmea";

TEST(RecordedReceiver, TheFloatSetsItsClockAndTakesItsPositionFromTheRecording) {
  SimDir dir;
  const SimRun run = dir.run({"--card", "sdcard.img", "--gnss-replay", kRecording, "--duration", "5s", "--events",
                              "run.jsonl"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("After mcuRTC set time: 2022-06-01T23:59:57.000\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Recovery state gps1.getPosition msg: $PUBX,00,235957.00,3351.42720,S,15112.91860,E,"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("log written: /2022Jun01T235957/MXQ001.000 on sdcard.img, 2 records on the card"),
            std::string::npos)
      << run.err;
  // The clock is set on virtual time, the same on every machine: the
  // recording talks without a pause through its first epoch, and its own
  // sentences are passed over until the answer to the first query.
  const std::string events = dir.sh("grep clock_set run.jsonl");
  EXPECT_EQ(events.rfind("{\"t\": 0.174000000, \"event\": \"clock_set\", ", 0), 0u) << events;
  // The recording's epochs come a second apart: the last of its eight at 7 s,
  // past this run's end.
  // past this run's end. (On the wire: the firmware's gnss_time holds one
  // of them again).
  EXPECT_EQ(dir.sh("grep '\"gnss_reply\"' run.jsonl | grep -c 'GPRMC,23595[789]\\|GPRMC,00000[01]'"), "5\n");
}

TEST(RecordedReceiver, ARecordingThatCannotBeUsedOrThatMeetsAReceiverOptionIsRefused) {
  SimDir dir;
  const SimRun missing = dir.run({"--no-card", "--gnss-replay", "nothing.nmea"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "float-sim: cannot read receiver recording nothing.nmea: No such file or directory\n");
  dir.sh("echo hello > words.txt");
  const SimRun words = dir.run({"--no-card", "--gnss-replay", "words.txt"});
  EXPECT_EQ(words.status, 2);
  EXPECT_EQ(words.err, "float-sim: receiver recording words.txt holds no NMEA sentence or UBX frame\n");
  const SimRun both = dir.run({"--no-card", "--gnss-replay", kRecording, "--gnss", "chatter"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--gnss-replay is the receiver: it cannot go with --gnss, --gnss-latency or --gnss-port"),
            std::string::npos)
      << both.err;
  const SimRun later = dir.run({"--no-card", "--gnss-replay", kRecording, "--at", "2s:gnss=silent"});
  EXPECT_EQ(later.status, 2);
  EXPECT_NE(later.err.find("--at 2s:gnss=silent acts on the receiver model; it cannot go with --gnss-replay"),
            std::string::npos)
      << later.err;
}

}  // namespace
