// The whole float from reset to the recovery loop, as float-sim runs it,
// held line by line against what the firmware is meant to print.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "float_sim_run.h"

namespace {

const std::vector<std::string> kRunArgs = {"--card", "sdcard.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "20s"};

const std::string kCycle = "Start state machine cycle: ";
const std::string kTs = R"(2021-03-05T14:22:[0-9]{2}\.[0-9]{3})";

// Reads the console in order, one expectation at a time.
class Transcript {
 public:
  explicit Transcript(const std::string& out) : l_(lines(out)) {}
  bool done() const { return i_ >= l_.size(); }
  const std::string& peek() const { return l_.at(i_); }
  std::string next() { return i_ < l_.size() ? l_[i_++] : "<end of console>"; }
  void exact(const std::string& want) { EXPECT_EQ(next(), want) << "console line " << i_; }
  std::smatch match(const std::string& pattern) {
    const std::string got = next();
    std::smatch m;
    static std::string keep;
    keep = got;
    EXPECT_TRUE(std::regex_match(keep, m, std::regex(pattern))) << "console line " << i_ << ": " << got << "\n  wanted: " << pattern;
    return m;
  }
  // A cycle line; returns its timestamp text.
  std::string cycle(const std::string& ts_pattern) {
    const std::string got = next();
    EXPECT_EQ(got.rfind(kCycle, 0), 0u) << "console line " << i_ << ": " << got;
    const std::string ts = got.size() > kCycle.size() ? got.substr(kCycle.size()) : "";
    EXPECT_TRUE(std::regex_match(ts, std::regex(ts_pattern))) << "console line " << i_ << ": " << got;
    return ts;
  }
  size_t index() const { return i_; }

 private:
  std::vector<std::string> l_;
  size_t i_ = 0;
};

double ms_of(const std::string& ts) {  // 2021-03-05T14:22:30.060 -> ms since 14:00
  return std::stoi(ts.substr(14, 2)) * 60000.0 + std::stoi(ts.substr(17, 2)) * 1000.0 + std::stoi(ts.substr(20, 3));
}

TEST(WholeRun, FromResetToTheRecoveryLoop) {
  SimDir dir;
  const SimRun run = dir.run(kRunArgs);
  ASSERT_EQ(run.status, 0) << run.err;
  Transcript t(run.out);

  // Static construction: the logger comes with the first instrument object,
  // then the two state objects of the table.
  t.exact("Logger constructor");
  t.exact("\r");
  t.exact("InitPlatform constructor, state ID: InitPlatform, timeout = -1");
  t.exact("\r");
  t.exact("RecoveryState constructor, state ID: Recovery, timeout = -1");

  // The time query goes out in the first cycle; later cycles poll until the
  // reply line is complete (13 bytes out, the receiver's latency, ~70 back).
  int waiting = 0;
  while (!t.done() && t.peek() == kCycle + "Time Is Not Set") {
    t.next();
    ++waiting;
  }
  EXPECT_GE(waiting, 8);
  EXPECT_LE(waiting, 20);
  t.match(R"(gps1\.getTime msg: \$PUBX,04,142230\.00,050321,[0-9]+\.[0-9]{2},[0-9]{4},[0-9]{2},-?[0-9]+,[0-9.]+,[0-9]+\*[0-9A-F]{2}\r)");
  t.exact("");
  t.exact("Before mcuRTC set time: Time Is Not Set");
  t.exact("About to set:  3- 5-2021  14:22:30");
  t.exact("After mcuRTC set time: 2021-03-05T14:22:30.000");
  t.exact("Time difference milliseconds (old - new): -2147483648");

  // Log directory and file: the fragments of mkdir, chdir and open share one line.
  t.cycle(kTs);
  t.exact("InitPlatform action: openLogFiles");
  t.exact("Current working directory: /");
  t.exact("Directory created: /2021Mar05T142230 ... Directory changed to: /2021Mar05T142230 ...  File opened MXQ001.000 ... Logged eng column names");
  t.exact(" and checkFiles() stub need to be completed");
  t.exact("Closed file");
  t.exact("Getting directory structure");
  t.exact("/ config.txt");
  t.exact("//2021Mar05T142230 MXQ001.000");
  t.exact("");

  // The configuration file, each line with its own line feed.
  t.cycle(kTs);
  t.exact("InitPlatform action: readConfigFile");
  t.exact(" readConfigFile File opened /config.txt ... configFile line: # Float configuration: echoed at start-up, not yet applied.");
  t.exact("");
  for (const char* line : {"# One setting per line, name = value; '#' starts a comment.", "# parkPressure_dBar = 1000",
                           "# profilePressure_dBar = 2000", "# cycleTime_h = 240", "# ascentRate_dBar_per_s = 0.10"}) {
    t.exact(std::string("configFile line: ") + line);
    t.exact("");
  }
  t.exact("\r");
  t.exact("InitPlatform at last action, moving to RecoveryState");
  t.exact("InitPlatformState running doStateExit()");
  t.match(R"(Directory changed to: /2021Mar05T142230 \.\.\. \$stmch\t)" + kTs +
          R"(\tInitPlatform\tRunning StateBase::StdStateExit\(\) timed out = false\r)");
  t.exact("");

  // Recovery: entry record, then the position query.
  t.cycle(kTs);
  t.exact("Running Recovery doStateEntry()");
  t.match(R"(Directory changed to: /2021Mar05T142230 \.\.\. \$stmch\t)" + kTs + R"(\tRecovery\tRunning StateBase::StdStateEnty\(\)\r)");
  t.exact("");
  int polls = 0;
  while (!t.done() && t.peek().rfind(kCycle, 0) == 0) {
    t.cycle(kTs);
    ++polls;
  }
  EXPECT_GE(polls, 8);
  t.match(R"(Recovery state gps1\.getPosition msg: \$PUBX,00,1422[0-9]{2}\.[0-9]{2},1000\.00000,S,14000\.00000,W,.*\*[0-9A-F]{2}\r)");
  t.exact("");
  t.exact("Recovery next action: moving to finishGetPosition");

  // Then exchange and sample cycles in turn, each a second or more apart.
  std::vector<double> sampleAt, pressure;
  double lastCycle = -1;
  while (!t.done()) {
    const double at = ms_of(t.cycle(kTs));
    if (lastCycle >= 0) {
      EXPECT_GE(at - lastCycle, 1000.0);
    }
    lastCycle = at;
    if (t.done()) break;  // the run ended right after a cycle line
    if (t.peek() == "TX/RX CTD fast pressure") {
      t.next();
      t.exact("CTD sim msg: \r");
      t.exact("");
    } else {
      t.exact("Processing CTD msg");
      t.exact("CTD sim msg: \r");
      const std::smatch m = t.match(R"(S> \r SBE41cp \r ([ 0-9]{2}[0-9]\.[0-9]{2}))");
      if (m.size() == 2) {
        sampleAt.push_back(at);
        pressure.push_back(std::stod(m[1].str()));
      }
    }
  }
  ASSERT_GE(pressure.size(), 6u);
  EXPECT_EQ(pressure[0], 0.0);
  for (size_t k = 1; k < pressure.size(); ++k) {
    EXPECT_GT(pressure[k], pressure[k - 1]);
    EXPECT_NEAR(pressure[k], 0.05 * (sampleAt[k] - sampleAt[0]) / 1000.0, 0.006) << "sample " << k;
  }
}

TEST(WholeRun, CardHoldsHeaderAndTheTwoRecordsAndIsClean) {
  SimDir dir;
  const SimRun run = dir.run(kRunArgs);
  ASSERT_EQ(run.status, 0) << run.err;
  // The records as the console echoed them, each ending in CR LF on the card.
  std::string records;
  for (const auto& l : lines(run.out)) {
    const auto p = l.find("$stmch\t");
    if (p != std::string::npos) records += l.substr(p) + "\n";
  }
  ASSERT_EQ(std::count(records.begin(), records.end(), '\n'), 2);
  const std::string file = dir.sh("mtype -i sdcard.img ::/2021Mar05T142230/MXQ001.000");
  EXPECT_EQ(file, "$\tDate\tTime\tState\tComment\t\t\t\t\r\n" + records);

  int status = -1;
  const std::string fsck = dir.sh("fsck.fat -n sdcard.img", &status);
  EXPECT_EQ(status, 0) << fsck;
  EXPECT_EQ(lines(fsck).size(), 2u) << fsck;  // the version line and the summary, nothing else
  // The simulator names the log it wrote.
  EXPECT_NE(run.err.find("mtype -i sdcard.img ::/2021Mar05T142230/MXQ001.000"), std::string::npos) << run.err;
}

TEST(WholeRun, SameOptionsPrintTheSameBytes) {
  SimDir a, b;
  const SimRun ra = a.run(kRunArgs);
  const SimRun rb = b.run(kRunArgs);
  EXPECT_EQ(ra.status, 0);
  EXPECT_EQ(ra.out, rb.out);
}

TEST(WholeRun, ASecondRunAddsASecondLogDirectory) {
  SimDir dir;
  ASSERT_EQ(dir.run(kRunArgs).status, 0);
  const SimRun second = dir.run({"--card", "sdcard.img", "--utc", "2021-03-06T09:00:00Z", "--duration", "5s"});
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(second.out.find("//2021Mar05T142230 MXQ001.000\n//2021Mar06T090000 MXQ001.000\n"), std::string::npos)
      << second.out;
  const std::string listing = dir.sh("mdir -b -/ -i sdcard.img ::/");
  EXPECT_NE(listing.find("::/2021Mar05T142230/MXQ001.000"), std::string::npos) << listing;
  EXPECT_NE(listing.find("::/2021Mar06T090000/MXQ001.000"), std::string::npos) << listing;
}

}  // namespace
