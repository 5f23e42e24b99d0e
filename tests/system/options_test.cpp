// float-sim's command line.
#include <gtest/gtest.h>

#include "float_sim_run.h"
#include "sim/float_sim/options.h"

namespace {

TEST(Options, DurationsAndTimes) {
  struct Case {
    const char* text;
    bool ok;
    sim::Nanos ns;
  } durations[] = {{"90s", true, 90 * sim::kSec}, {"10m", true, 600 * sim::kSec}, {"2h", true, 7200 * sim::kSec},
                   {"1d", true, 86400 * sim::kSec}, {"forever", true, sim::kNever}, {"500ms", true, 500 * sim::kMs},
                   {"", false, 0}, {"1w", false, 0}, {"-3s", false, 0}, {"99999999999999999999d", false, 0}};
  for (const auto& c : durations) {
    sim::Nanos ns = 0;
    EXPECT_EQ(floatsim::parse_duration(c.text, ns), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ns, c.ns) << c.text;
    }
  }
  std::int64_t unix = 0;
  std::uint32_t centis = 0;
  ASSERT_TRUE(floatsim::parse_utc("2021-03-05T14:22:30Z", unix, centis));
  EXPECT_EQ(unix, 1614954150);
  ASSERT_TRUE(floatsim::parse_utc("2000-01-01T00:00:00.5", unix, centis));
  EXPECT_EQ(unix, 946684800);
  EXPECT_EQ(centis, 50u);
  EXPECT_FALSE(floatsim::parse_utc("2021-13-05T14:22:30Z", unix, centis));
  EXPECT_FALSE(floatsim::parse_utc("2021-03-05 14:22", unix, centis));
}

TEST(Options, HelpAndMistakes) {
  SimDir dir;
  const SimRun help = dir.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--power-cut-after-writes"), std::string::npos);
  for (auto args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--duration", "soon"}, {"--gnss", "loud"},
                                                          {"--lat", "91"}, {"--ctd", "noisy"}}) {
    const SimRun bad = dir.run(args);
    EXPECT_EQ(bad.status, 2) << args[0];
    EXPECT_NE(bad.err.find("Try 'float-sim --help' for more information."), std::string::npos);
    EXPECT_EQ(bad.err.find("usage: float-sim"), std::string::npos);
    EXPECT_TRUE(bad.out.empty());
  }
}

}  // namespace
