// float-sim's --until: a run ends at the virtual instant its condition holds,
// and with its own status when --duration passes first.
#include <gtest/gtest.h>

#include "float_sim_run.h"
#include "sim/float_sim/until.h"

namespace {

// One card for the whole table: --snapshot leaves it as it was, so every
// run sees the same card.
TEST(Until, EndsWhenTheConditionHoldsOrWithItsOwnStatus) {
  struct Case {
    const char* until;
    int status;
    const char* says;  // the end of the summary's first line
  } cases[] = {
      // The clock is set at 163 ms, Recovery entered at 239 ms, the second
      // record written at 243 ms, the first CTD sample at 1.448 s.
      {"clock-set", 0, "after 0.163 s of simulated time: --until clock-set held: event clock_set\n"},
      {"state=Recovery", 0, "after 0.239 s of simulated time: --until state=Recovery held: event state_entry\n"},
      {"records=2", 0, "after 0.243 s of simulated time: --until records=2 held: event log_record\n"},
      {"event=ctd_sample", 0, "after 1.448 s of simulated time: --until event=ctd_sample held: event ctd_sample\n"},
      {"console=SBE41cp +0\\.10$", 0, "of simulated time: --until console=SBE41cp +0\\.10$ held: console line '"},
      // Unmet by the end of the run.
      {"records=3", 4, "after 4.000 s of simulated time: duration reached before --until records=3 held\n"},
      {"state=Descent", 4, "after 4.000 s of simulated time: duration reached before --until state=Descent held\n"},
      {"event=card_error", 4, "after 4.000 s of simulated time: duration reached before --until event=card_error held\n"},
  };
  SimDir dir;
  ASSERT_EQ(dir.run({"--card", "sdcard.img", "--utc", "2021-03-04T00:00:00Z", "--duration", "1s"}).status, 0);
  for (const auto& c : cases) {
    const SimRun r = dir.run({"--card", "sdcard.img", "--snapshot", "--utc", "2021-03-05T14:22:30Z", "--duration", "4s",
                              "--until", c.until, "--events", "ev.jsonl"});
    EXPECT_EQ(r.status, c.status) << c.until << "\n" << r.err;
    EXPECT_NE(lines(r.err).at(0).find(std::string(c.says).substr(0, std::string(c.says).find('\n'))), std::string::npos)
        << c.until << "\n" << r.err;
    const auto ev = lines(dir.sh("cat ev.jsonl"));
    ASSERT_GE(ev.size(), 2u);
    EXPECT_NE(ev[ev.size() - 2].find(std::string("\"event\": \"until\", \"condition\": \"")), std::string::npos)
        << ev[ev.size() - 2];
    EXPECT_NE(ev[ev.size() - 2].find(c.status == 0 ? "\"met\": true" : "\"met\": false"), std::string::npos);
    int ok = 0;
    const std::string names = dir.sh("python3 " CHECK_EVENTS_PY " ev.jsonl", &ok);
    EXPECT_EQ(ok, 0) << names;
  }
}

TEST(Until, RefusesWhatIsNoCondition) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"soon", "--until 'soon' is not a condition; give clock-set, state=NAME, records=N, event=TYPE or console=REGEX"},
      {"records=0", "--until records='0' is not a count of records (1 or more)"},
      {"records=x", "--until records='x' is not a count of records (1 or more)"},
      {"state=", "--until state= needs a name"},
      {"console=(", "--until console='(' is not a regular expression: "},
  };
  for (const auto& c : cases) {
    floatsim::Until u;
    EXPECT_EQ(floatsim::parse_until(c.text, u).rfind(c.says, 0), 0u) << c.text << ": " << floatsim::parse_until(c.text, u);
  }
  SimDir dir;
  const SimRun help = dir.run({"--help"});
  EXPECT_NE(help.out.find("--until CONDITION"), std::string::npos);
  const SimRun twice = dir.run({"--until", "clock-set", "--until", "records=1"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("--until is given once"), std::string::npos) << twice.err;
}

}  // namespace
