// The run under the receiver's and the card's less friendly moods.
#include <gtest/gtest.h>

#include <regex>

#include "float_sim_run.h"

namespace {

std::vector<std::string> base(const std::string& duration) {
  return {"--card", "sdcard.img", "--utc", "2021-03-05T14:22:30Z", "--duration", duration};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Scenario, SilentReceiverKeepsTheFloatInInitPlatformWithoutTime) {
  SimDir dir;
  auto args = base("5s");
  args.insert(args.end(), {"--gnss", "silent"});
  const SimRun run = dir.run(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t cycles = count(run.out, "Start state machine cycle: ");
  EXPECT_GT(cycles, 400u);
  EXPECT_EQ(count(run.out, "Start state machine cycle: Time Is Not Set\n"), cycles);
  EXPECT_EQ(run.out.find("gps1.getTime msg"), std::string::npos);
  EXPECT_EQ(run.out.find("InitPlatform action"), std::string::npos);
  EXPECT_NE(dir.sh("mdir -b -i sdcard.img ::/").find("config.txt"), std::string::npos);
  EXPECT_EQ(dir.sh("mdir -b -i sdcard.img ::/").find("2021"), std::string::npos);  // no log directory
}

TEST(Scenario, NoCardPrintsBothErrorsAndStillReachesRecovery) {
  SimDir dir;
  const std::vector<std::string> args = {"--no-card", "--utc", "2021-03-05T14:22:30Z", "--duration", "8s"};
  const SimRun run = dir.run(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& o = run.out;
  const size_t open = o.find("**ERROR: opening log files\n");
  const size_t config = o.find("**ERROR: reading config file\n");
  ASSERT_NE(open, std::string::npos) << o;
  ASSERT_NE(config, std::string::npos) << o;
  EXPECT_LT(open, config);
  EXPECT_NE(o.find("Current working directory: \n"), std::string::npos);
  EXPECT_NE(o.find("**ERROR: : Couldn't log state exit, return: "), std::string::npos);
  EXPECT_NE(o.find("**ERROR: : Couldn't log state entry return: "), std::string::npos);
  EXPECT_NE(o.find("Running Recovery doStateEntry()"), std::string::npos);
  EXPECT_NE(o.find("Processing CTD msg"), std::string::npos);
}

// Each mood of the receiver still ends with the clock on the receiver's UTC.
TEST(Scenario, ReceiverMoodsReachRecoveryWithTheRightClock) {
  struct Case {
    const char* gnss;
    int rejects;  // a line is turned down before the clock is set: 1 yes, 0 no, -1 as timing has it
  } cases[] = {{"chatter", -1}, {"garbled", 1},   {"nofix=3s", 0},
               {"overlong", 0}, {"longlines", 0}, {"binary", 0}};
  for (const auto& c : cases) {
    SimDir dir;
    auto args = base("15s");
    args.insert(args.end(), {"--gnss", c.gnss});
    const SimRun run = dir.run(args);
    ASSERT_EQ(run.status, 0) << c.gnss << run.err;
    const std::string& o = run.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o, m, std::regex("After mcuRTC set time: (2021-03-05T14:22:3[0-9])"))) << c.gnss << "\n" << o;
    EXPECT_EQ(count(o, "Before mcuRTC set time: "), 1u) << c.gnss;
    if (c.rejects >= 0) {
      EXPECT_EQ(o.find("**Error: invalid GNSS time reply, requesting again") != std::string::npos, c.rejects == 1)
          << c.gnss;
    }
    EXPECT_NE(o.find("Running Recovery doStateEntry()"), std::string::npos) << c.gnss;
    EXPECT_NE(o.find("Recovery state gps1.getPosition msg: "), std::string::npos) << c.gnss;
  }
}

// Cut the card's power after every block write of a run in turn: the card
// still mounts, and every record the console echoed before the cut is there.
TEST(Scenario, PowerCutAnywhereKeepsEveryEchoedRecord) {
  SimDir probe;
  const SimRun full = probe.run(base("6s"));
  ASSERT_EQ(full.status, 0);
  for (int n = 1; n <= 30; ++n) {
    SimDir dir;
    auto args = base("6s");
    args.insert(args.end(), {"--power-cut-after-writes", std::to_string(n), "--stats"});
    const SimRun run = dir.run(args);
    ASSERT_EQ(run.status, 0) << n << run.err;
    const bool cut = run.err.find("lost power after block write " + std::to_string(n)) != std::string::npos;
    if (!cut) {
      EXPECT_EQ(run.out, full.out) << n;  // more writes asked than the run makes
      break;
    }
    std::vector<std::string> echoed;
    for (const auto& l : lines(run.out)) {
      const auto p = l.find("$stmch\t");
      if (p != std::string::npos) echoed.push_back(l.substr(p));
    }
    const std::string file = dir.sh("mtype -i sdcard.img ::/2021Mar05T142230/MXQ001.000 2>/dev/null");
    for (const auto& rec : echoed) EXPECT_NE(file.find(rec + "\n"), std::string::npos) << "cut after write " << n;
    int status = -1;
    const std::string fsck = dir.sh("fsck.fat -n sdcard.img", &status);
    for (const auto& l : lines(fsck)) {
      if (l.rfind("fsck.fat", 0) == 0 || l.rfind("sdcard.img:", 0) == 0) continue;
      // What an interrupted update may leave, and nothing else.
      EXPECT_TRUE(std::regex_search(l, std::regex("FATs differ|Using first FAT|Free cluster summary|Auto-correcting|longer than|Truncating|Reclaimed|unused clusters|Leaving filesystem unchanged|^$")))
          << "cut after write " << n << ": " << l;
    }
  }
}

}  // namespace

// The log directory and file carry the run's UTC, as a PC shows it: the
// directory made when the clock was set, the file last written a few seconds
// later. config.txt, made by the simulator's formatter, carries the fixed
// 2000-01-01 stamp. fsck.fat finds nothing to mend.
TEST(Scenario, LogDirectoryAndFileCarryTheRunsUtc) {
  SimDir dir;
  const SimRun run = dir.run(base("20s"));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string root = dir.sh("mdir -i sdcard.img ::/");
  EXPECT_TRUE(std::regex_search(root, std::regex(R"(<DIR>\s+2021-03-05\s+14:22\s+2021Mar05T142230)"))) << root;
  EXPECT_TRUE(std::regex_search(root, std::regex(R"(config\s+txt\s+\d+\s+2000-01-01\s+0:00)"))) << root;
  const std::string log = dir.sh("mdir -i sdcard.img ::/2021Mar05T142230");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(MXQ001\s+000\s+\d+\s+2021-03-05\s+14:2[23])"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\.\s+<DIR>\s+2021-03-05\s+14:22)"))) << log;
  int status = -1;
  const std::string fsck = dir.sh("fsck.fat -n sdcard.img", &status);
  EXPECT_EQ(status, 0) << fsck;
}
