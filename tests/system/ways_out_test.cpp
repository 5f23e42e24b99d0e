// Every way a run ends leaves a whole event log that ends with the summary,
// and the summary on standard error; an output that cannot be written is
// named, with its own status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "float_sim_run.h"

namespace {

const std::string kSim = "'" + std::string(FLOAT_SIM_PATH) + "'";
const std::string kRun = kSim + " --card sdcard.img --utc 2021-03-05T14:22:30Z";

// The status a shell command printed last.
int last_number(const std::string& out) {
  const auto nl = out.find_last_not_of("\n");
  const auto b = out.find_last_of('\n', nl);
  return std::atoi(out.c_str() + (b == std::string::npos ? 0 : b + 1));
}

// The plot script reads the log without a JSON error. Its matplotlib is a
// prerequisite of the system python3, the script's own interpreter (not
// whatever python3 the PATH finds first): missing, it fails under CI=true
// and is said otherwise.
void expect_plots(const SimDir& dir, const std::string& what) {
  int have = 0;
  dir.sh("/usr/bin/python3 -c 'import matplotlib'", &have);
  if (have != 0) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") ADD_FAILURE() << "matplotlib is missing: the plot of " << what << " is not checked";
    else std::cerr << "[ NOTE     ] matplotlib is missing: the plot of " << what << " is not checked\n";
    return;
  }
  int plotted = 0;
  const std::string p = dir.sh("/usr/bin/python3 " PLOT_EVENTS_PY " ev.jsonl ev.png", &plotted);
  EXPECT_EQ(plotted, 0) << what << ": " << p;
}

TEST(WaysOut, EachLeavesAWholeEventLogAndTheSummary) {
  struct Case {
    const char* what;
    std::string cmd;  // prints the run's status last
    int status;
    const char* reason;  // in the end event and on standard error
    bool plot;           // the plot script reads the log too
  } cases[] = {
      {"duration", kRun + " --duration 3s --events ev.jsonl >run.out 2>run.err; echo $?", 0, "duration reached", false},
      {"power cut", kRun + " --duration 3s --power-cut-after-writes 3 --events ev.jsonl >run.out 2>run.err; echo $?",
       0, "the card lost power after block write 3", false},
      // The console's reader goes away: no kill by SIGPIPE mid-line.
      {"SIGPIPE", "(" + kRun + " --duration 1h --events ev.jsonl 2>run.err; echo $? >status) | head -c 100 >/dev/null; "
                  "cat status", 141, "standard output closed (SIGPIPE)", true},
  };
  for (const auto& c : cases) {
    SimDir dir;
    const std::string out = dir.sh(c.cmd);
    EXPECT_EQ(last_number(out), c.status) << c.what << ": " << out;
    const std::string err = dir.sh("cat run.err");
    EXPECT_NE(err.find(std::string("float-sim: run ended after ")), std::string::npos) << c.what << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << err;
    int ok = 0;
    const std::string names = dir.sh("python3 " CHECK_EVENTS_PY " ev.jsonl", &ok);
    EXPECT_EQ(ok, 0) << c.what << ": " << names;
    EXPECT_EQ(names.rfind("options power_up ", 0), 0u) << c.what << ": " << names.substr(0, 80);
    EXPECT_NE(names.find(" end\n"), std::string::npos) << c.what;
    const std::string end = dir.sh("tail -n 1 ev.jsonl");
    EXPECT_NE(end.find("\"status\": " + std::to_string(c.status) + ", \"reason\": \"" + c.reason + "\""),
              std::string::npos)
        << c.what << ": " << end;
    if (c.plot) expect_plots(dir, c.what);
  }
}

// Signals are acted on between events: the log is whole and its last line
// the summary.
TEST(WaysOut, SignalsEndWithAWholeLogAndTheSummary) {
  struct Case {
    const char* sig;
    int status;
    const char* reason;
  } cases[] = {{"INT", 130, "interrupted (SIGINT)"}, {"TERM", 143, "terminated (SIGTERM)"}, {"HUP", 129, "hung up (SIGHUP)"}};
  for (const auto& c : cases) {
    SimDir dir;
    const std::string out = dir.sh(kRun + " --duration forever --events ev.jsonl >run.out 2>run.err & p=$!; "
                                           "while ! grep -q 'Start state machine' run.out 2>/dev/null; do sleep 0.05; done; "
                                           "kill -" + std::string(c.sig) + " $p; wait $p; echo $?");
    EXPECT_EQ(last_number(out), c.status) << c.sig;
    const std::string err = dir.sh("cat run.err");
    EXPECT_NE(err.find(std::string("of simulated time: ") + c.reason + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("float-sim: log written: /2021Mar05T142230/MXQ001.000"), std::string::npos) << err;
    int ok = 0;
    const std::string names = dir.sh("python3 " CHECK_EVENTS_PY " ev.jsonl", &ok);
    EXPECT_EQ(ok, 0) << c.sig << ": " << names;
    const std::string end = dir.sh("tail -n 1 ev.jsonl");
    EXPECT_NE(end.find(std::string("\"reason\": \"") + c.reason + "\", \"log\": \"/2021Mar05T142230/MXQ001.000\""),
              std::string::npos)
        << end;
    expect_plots(dir, c.sig);
  }
}

// An output that cannot be written is named on every way out; a run that
// otherwise went as asked ends with status 74. A FIFO nobody reads is
// refused at once rather than waited on.
TEST(WaysOut, OutputsThatCannotBeWrittenAreNamed) {
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"--duration 2s --events /dev/full >/dev/null", 74,
       "float-sim: could not write the event log /dev/full: No space left on device\n"},
      {"--duration 2s --vcd /dev/full >/dev/null", 74,
       "float-sim: could not write the trace /dev/full: No space left on device\n"},
      {"--duration 2s >/dev/full", 74,
       "float-sim: could not write the console to standard output: No space left on device\n"},
      {"--at 1s:power-cut --duration 2s --events /dev/full >/dev/null", 74,
       "float-sim: could not write the event log /dev/full"},
      {"--duration 2s --events fifo >/dev/null", 2, "float-sim: cannot write event log fifo: a FIFO that no process reads\n"},
      {"--duration 2s --vcd fifo >/dev/null", 2, "float-sim: cannot write fifo: a FIFO that no process reads\n"},
  };
  for (const auto& c : cases) {
    SimDir dir;
    dir.sh("mkfifo fifo");
    const std::string out = dir.sh("timeout 60 " + kRun + " " + c.args + " 2>run.err; echo $?");
    EXPECT_EQ(last_number(out), c.status) << c.args;
    const std::string err = dir.sh("cat run.err");
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
    if (c.status != 2) {
      EXPECT_NE(err.find("float-sim: run ended after "), std::string::npos) << err;
    }
  }
}

// A full host disk, shown by a file-size limit: the event log that cannot
// grow is named (status 74); a card image that cannot take a write is a
// simulation diagnostic (status 70), with the summary all the same.
TEST(WaysOut, AFullDiskIsNamedWithTheSummary) {
  SimDir dir;
  ASSERT_EQ(dir.run({"--card", "sdcard.img", "--utc", "2021-03-04T00:00:00Z", "--duration", "1s"}).status, 0);
  const std::string limit = "ulimit -f 64; ";  // 64 blocks: 32 KiB in dash, 64 KiB in bash
  std::string out = dir.sh(limit + kSim +
                           " --no-card --utc 2021-03-05T14:22:30Z --duration 20m --events ev.jsonl >/dev/null 2>run.err; "
                           "echo $?");
  EXPECT_EQ(last_number(out), 74) << out;
  std::string err = dir.sh("cat run.err");
  EXPECT_NE(err.find("float-sim: run ended after 1200.000 s of simulated time: duration reached\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("float-sim: could not write the event log ev.jsonl: File too large\n"), std::string::npos) << err;

  out = dir.sh(limit + kRun + " --duration 1m >/dev/null 2>run.err; echo $?");
  EXPECT_EQ(last_number(out), 70) << out;
  err = dir.sh("cat run.err");
  EXPECT_NE(err.find("float-sim: run ended after "), std::string::npos) << err;
  EXPECT_NE(err.find("SD card image sdcard.img: "), std::string::npos) << err;
}

}  // namespace
