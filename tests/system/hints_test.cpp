// The words at the end of a run on the log, against the run they end: each
// outcome with the hint that fits it. Whole runs, as a user has them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "float_sim_run.h"

namespace {

struct HintCase {
  const char* name;
  std::vector<std::string> args;  // after --card c.img --utc ... --duration 5s
  bool again;                     // a run with the same options on the same card first
  std::string says;               // the report after the "run ended" line
};

// The report: the lines after "run ended ...".
std::string report(const std::string& err) {
  const std::size_t ended = err.find("float-sim: run ended after ");
  if (ended == std::string::npos) return err;
  return err.substr(err.find('\n', ended) + 1);
}

TEST(EndOfRunHints, EachOutcomeGetsTheHintThatFitsItsRun) {
  const std::string dir_exists =
      "float-sim: no log written: the log directory /2021Mar05T142230 already exists on c.img (an earlier run with "
      "the same --utc made it)\n";
  const std::string fault_later =
      "float-sim: schedule the card fault later: the float makes its log in the first 260 ms of a run\n";
  const std::string mtools = "float-sim: look at the card with mtools:\n  mdir -/ -i c.img ::/\n"
                             "  mtype -i c.img ::/2021Mar05T142230/MXQ001.000\n";
  const HintCase cases[] = {
      {"a power cut by count while the log is made", {"--power-cut-after-writes", "3"}, false,
       "float-sim: no log written: the power was cut (--power-cut-after-writes 3) while the float was making its log\n"
       "float-sim: give a larger --power-cut-after-writes count, or leave it out\n"},
      {"a timed power cut before the clock", {"--at", "100ms:power-cut"}, false,
       "float-sim: no log written: the power was cut (--at 100ms:power-cut) before the float's clock was set\n"
       "float-sim: cut the power later: the float makes its log in the first 260 ms of a run\n"},
      {"a timed power cut while the log is made", {"--at", "200ms:power-cut"}, false,
       "float-sim: no log written: the power was cut (--at 200ms:power-cut) while the float was making its log\n"
       "float-sim: cut the power later: the float makes its log in the first 260 ms of a run\n"},
      {"the duration ends while the log is made", {"--duration", "200ms"}, false,
       "float-sim: no log written: the run ended while the float was still making its log\n"
       "float-sim: give a longer --duration\n"},
      {"the card pulled on a snapshot", {"--at", "100ms:card-out", "--snapshot"}, false,
       "float-sim: no log written: the card refused the log directory /2021Mar05T142230 (FRESULT 3) after --at "
        "100ms:card-out\n" + fault_later},
      {"the card pulled and put back", {"--at", "100ms:card-out", "--at", "150ms:card-in"}, false,
       "float-sim: no log written: the card refused the log directory /2021Mar05T142230 (FRESULT 3) after --at "
        "100ms:card-out\n" + fault_later},
      {"the card full from the start", {"--at", "100ms:card-full=0"}, false,
       "float-sim: no log written: the card refused the log directory /2021Mar05T142230 (FRESULT 1) after --at "
        "100ms:card-full=0\n" + fault_later},
      {"write errors before the log file", {"--at", "200ms:card-write-errors=0"}, false,
       "float-sim: no log written: the log directory /2021Mar05T142230 on c.img holds no log file: the card refused "
        "it (--at 200ms:card-write-errors=0)\n" + fault_later},
      {"write errors before the records", {"--at", "225ms:card-write-errors=0"}, false,
       "float-sim: log written: /2021Mar05T142230/MXQ001.000 on c.img, 0 records on the card\n"
        "float-sim: the card refused 2 records (--at 225ms:card-write-errors=0)\n" + fault_later + mtools},
      {"a silent receiver", {"--gnss", "silent"}, false,
       "float-sim: no log written: the float's clock was never set: the receiver was silent (--gnss silent); the log "
       "directory is made only after that\nfloat-sim: give a receiver that answers\n"},
      {"a receiver silenced from the start", {"--at", "0s:gnss=silent"}, false,
       "float-sim: no log written: the float's clock was never set: the receiver was silent (--at 0s:gnss=silent); "
       "the log directory is made only after that\nfloat-sim: give a receiver that answers\n"},
      {"the same --utc again", {}, true, dir_exists +
       "float-sim: give another --utc, or use a fresh card; with --snapshot a run leaves the image as it was\n"},
      {"the same --utc again on a snapshot", {"--snapshot"}, true, dir_exists +
       "float-sim: give another --utc, or use a fresh card\n"},
      {"a healthy run", {}, false,
       "float-sim: log written: /2021Mar05T142230/MXQ001.000 on c.img, 2 records on the card\n" + mtools},
      {"a healthy run on a snapshot", {"--snapshot"}, false,
       "float-sim: log written: /2021Mar05T142230/MXQ001.000 on the snapshot of c.img, 2 records on the card\n"
       "float-sim: the snapshot is discarded; c.img is untouched\n"},
  };
  for (const auto& c : cases) {
    SimDir dir;
    std::vector<std::string> args = {"--card", "c.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "5s"};
    if (c.again) {
      const SimRun first = dir.run(args);
      ASSERT_EQ(first.status, 0) << c.name << "\n" << first.err;
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const SimRun r = dir.run(args);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(report(r.err), c.says) << c.name;
  }
}

}  // namespace
