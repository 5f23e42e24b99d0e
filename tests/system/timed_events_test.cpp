// float-sim's --at TIME:EVENT: what it takes, and faults that strike mid-run.
#include <gtest/gtest.h>

#include "float_sim_run.h"
#include "sim/float_sim/options.h"
#include "sim/float_sim/timed_events.h"

namespace {

TEST(TimedEvents, Parse) {
  struct Case {
    const char* spec;
    bool ok;
    sim::Nanos at;
    const char* fault;
    std::uint64_t number;
    const char* word;
  } cases[] = {
      {"5m:card-out", true, 300 * sim::kSec, "card-out", 0, ""},
      {"6m:card-in", true, 360 * sim::kSec, "card-in", 0, ""},
      {"250ms:power-cut", true, 250 * sim::kMs, "power-cut", 0, ""},
      {"30s:card-write-errors=2048", true, 30 * sim::kSec, "card-write-errors", 2048, ""},
      {"1m:card-full=0", true, 60 * sim::kSec, "card-full", 0, ""},
      {"2m:gnss=silent", true, 120 * sim::kSec, "gnss", 0, "silent"},
      {"2m:gnss=nofix", true, 120 * sim::kSec, "gnss", 0, "nofix"},
      {"2m:gnss=nofix=10m", true, 120 * sim::kSec, "gnss", 0, "nofix"},
      {"0s:gnss=normal", true, 0, "gnss", 0, "normal"},
      {"1m:ctd=silent", true, 60 * sim::kSec, "ctd", 0, "silent"},
      {"1m:ctd=normal", true, 60 * sim::kSec, "ctd", 0, "normal"},
      {"3m:gnss-errors=overrun", true, 180 * sim::kSec, "gnss-errors", 1, "overrun"},
      {"3m:ctd-errors=framing,20", true, 180 * sim::kSec, "ctd-errors", 20, "framing"},
      // Knobs that were start options only, now in the one table.
      {"4s:gnss-latency=900", true, 4 * sim::kSec, "gnss-latency", 900, ""},
      {"4s:power-cut-after-writes=3", true, 4 * sim::kSec, "power-cut-after-writes", 3, ""},
      // mistakes
      {"card-out", false, 0, "", 0, ""},
      {"5x:card-out", false, 0, "", 0, ""},
      {"5:card-out", false, 0, "", 0, ""},
      {"forever:card-out", false, 0, "", 0, ""},
      {"5m:card-out=1", false, 0, "", 0, ""},
      {"5m:card-sideways", false, 0, "", 0, ""},
      {"5m:card-full", false, 0, "", 0, ""},
      {"5m:card-full=-1", false, 0, "", 0, ""},
      {"5m:gnss=loud", false, 0, "", 0, ""},
      {"5m:gnss=nofix=forever", false, 0, "", 0, ""},
      {"5m:ctd=chatter", false, 0, "", 0, ""},
      {"5m:gnss-errors=gremlins", false, 0, "", 0, ""},
      {"5m:gnss-errors=framing,0", false, 0, "", 0, ""},
      {"5m:gnss-errors=framing,x", false, 0, "", 0, ""},
      {"5m:gnss-latency=600001", false, 0, "", 0, ""},
      {"5m:power-cut-after-writes=0", false, 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    floatsim::TimedEvent e;
    const std::string err = floatsim::parse_timed_event(c.spec, e);
    EXPECT_EQ(err.empty(), c.ok) << c.spec << ": " << err;
    if (!c.ok || !err.empty()) continue;
    EXPECT_EQ(e.at, c.at) << c.spec;
    ASSERT_NE(e.fault.fault, nullptr) << c.spec;
    EXPECT_STREQ(e.fault.fault->name, c.fault) << c.spec;
    EXPECT_EQ(e.fault.parsed.number, c.number) << c.spec;
    EXPECT_EQ(e.fault.parsed.word, c.word) << c.spec;
  }
}

// Every knob of the table is an --at event, and those marked for the start
// are start options with the same values: one accepted where the other is.
TEST(TimedEvents, StartOptionsAndEventsComeFromOneTable) {
  for (const floatsim::Fault& f : floatsim::fault_table()) {
    // A value each kind of knob takes.
    const std::string kind = f.value_name ? f.value_name : "";
    const std::string value = kind.empty()        ? ""
                              : kind == "MODE"     ? "nofix"
                              : kind == "MOOD"     ? "silent"
                              : kind == "KIND[,N]" ? "framing,2"
                                                   : "7";
    const std::string event = value.empty() ? f.name : std::string(f.name) + "=" + value;
    floatsim::TimedEvent e;
    EXPECT_EQ(floatsim::parse_timed_event("1s:" + event, e), "") << event;
    if (!(f.where & floatsim::Fault::kStart)) continue;
    floatsim::Options o;
    std::vector<std::string> args = {"float-sim", std::string("--") + f.name};
    if (!value.empty()) args.push_back(value);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(floatsim::parse(static_cast<int>(argv.size()), argv.data(), o, 0), "") << event;
    ASSERT_EQ(o.faults.size(), 1u) << event;
    EXPECT_EQ(o.faults[0].text(), event);
  }
}

TEST(TimedEvents, ListedInHelpAndRefusedWhenWrong) {
  SimDir dir;
  const SimRun help = dir.run({"--help"});
  for (const char* ev : {"--at TIME:EVENT", "card-out", "card-in", "card-write-errors=S", "card-full=S", "gnss=MODE",
                         "ctd=MOOD", "gnss-errors=KIND", "ctd-errors=KIND", "power-cut", "--gnss MODE",
                         "--gnss-latency MS", "--power-cut-after-writes N", "--ctd MOOD"})
    EXPECT_NE(help.out.find(ev), std::string::npos) << ev;
  const SimRun bad = dir.run({"--at", "5m:card-sideways"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown fault 'card-sideways'"), std::string::npos) << bad.err;
}

std::vector<std::string> base(const std::string& duration) {
  return {"--card", "sdcard.img", "--utc", "2021-03-05T14:22:30Z", "--duration", duration};
}

// The run's card traffic: the clock is set near 170 ms of virtual time, the
// log directory made by 220 ms, the two records written before 260 ms.
TEST(TimedEvents, StrikeOnTheVirtualClock) {
  struct Case {
    std::vector<std::string> at;
    int status;
    const char* console;  // a line the console must show
    const char* err;      // and the simulator's words
    int records_echoed;
  } cases[] = {
      {{"100ms:card-out"}, 0, "**ERROR: opening log files", "duration reached", 0},
      // Pulled while the log directory is being made: the run goes on.
      {{"200ms:card-out", "1s:card-in"}, 0, "**ERROR: : Couldn't log state entry return: ", "duration reached", 0},
      {{"230ms:card-out"}, 0, "**ERROR: : Couldn't log state entry return: 3", "duration reached", 1},
      {{"0s:card-write-errors=0"}, 0, "**ERROR: opening log files", "duration reached", 0},
      {{"0s:card-full=0"}, 0, "**ERROR: opening log files", "duration reached", 0},
      {{"0s:gnss=silent"}, 0, "Start state machine cycle: Time Is Not Set", "duration reached", 0},
      {{"0s:ctd=silent"}, 0, "Recovery", "duration reached", 2},
      {{"240ms:power-cut"}, 0, "Directory created: /2021Mar05T142230", "power cut at 240ms", 1},
  };
  for (const auto& c : cases) {
    SimDir dir;
    auto args = base("2s");
    for (const auto& a : c.at) args.insert(args.end(), {"--at", a});
    const SimRun run = dir.run(args);
    const std::string what = c.at[0];
    EXPECT_EQ(run.status, c.status) << what << run.err;
    EXPECT_NE(run.out.find(c.console), std::string::npos) << what << "\n" << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << what << "\n" << run.err;
    int echoed = 0;
    for (const auto& l : lines(run.out)) echoed += l.find("$stmch\t") != std::string::npos;
    EXPECT_EQ(echoed, c.records_echoed) << what;
  }
}

}  // namespace
