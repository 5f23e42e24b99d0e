// Scenario files (float-sim @FILE): how a file's text becomes arguments, and
// a run from a file against the same run from its command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "float_sim_run.h"
#include "sim/float_sim/response_file.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* text;
  Words words;
};

TEST(ScenarioFile, TextSplitsIntoWordsAsAResponseFile) {
  const SplitCase cases[] = {
      {"--duration 5s\n--at 1s:card-out\t--at 2s:card-in\r\n", {"--duration", "5s", "--at", "1s:card-out", "--at", "2s:card-in"}},
      {"", {}},
      {"  \n\n ", {}},
      {"--card 'my card.img'", {"--card", "my card.img"}},
      {"--card \"my card.img\"", {"--card", "my card.img"}},
      {"--card=a' 'b\"'\"c", {"--card=a b'c"}},
      {"--card a\\ b \\\\x", {"--card", "a b", "\\x"}},
      {"''", {""}},
      {"# a comment line\n--no-card # after a word\n  # indented\n--stats", {"--no-card", "--stats"}},
      {"--card a#b '#c' \\#d", {"--card", "a#b", "#c", "#d"}},
      {"--utc 2021-03-05T14:22:30Z#no-space", {"--utc", "2021-03-05T14:22:30Z#no-space"}},
  };
  for (const auto& c : cases) {
    Words got;
    EXPECT_EQ(floatsim::split_response_text(c.text, got), "") << c.text;
    EXPECT_EQ(got, c.words) << c.text;
  }
}

TEST(ScenarioFile, UnclosedQuotesAndATrailingBackslashAreNamed) {
  Words got;
  EXPECT_EQ(floatsim::split_response_text("--at 1s:card-out\n--card 'x.img\n", got),
            "the quote ' opened on line 2 is never closed");
  EXPECT_EQ(floatsim::split_response_text("--stats\n\n--card \"x", got), "the quote \" opened on line 3 is never closed");
  EXPECT_EQ(floatsim::split_response_text("--stats \\", got), "a backslash ends the file (line 1)");
}

TEST(ScenarioFile, FilesNestAndLoopsOrMissingFilesAreRefused) {
  SimDir dir;
  dir.sh("printf -- '--no-card @inner.txt --stats' > outer.txt && printf -- '--duration 5s' > inner.txt && "
         "printf -- '@loop.txt' > loop.txt");
  const std::string outer = "@" + dir.file("outer.txt");
  // Nested paths are taken from the working directory, as GNU tools do.
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::vector<std::string> argv_text = {"float-sim", "--utc", "2021-03-05T14:22:30Z", outer, "@", "--help"};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  Words got;
  EXPECT_EQ(floatsim::expand_response_files(static_cast<int>(argv.size()), argv.data(), got), "");
  EXPECT_EQ(got, (Words{"float-sim", "--utc", "2021-03-05T14:22:30Z", "--no-card", "--duration", "5s", "--stats", "@",
                        "--help"}));

  char loop[] = "@loop.txt";
  char* loop_argv[] = {argv[0], loop};
  EXPECT_EQ(floatsim::expand_response_files(2, loop_argv, got),
            "scenario file loop.txt is nested more than 16 deep (does it read itself?)");
  char missing[] = "@missing.txt";
  char* missing_argv[] = {argv[0], missing};
  EXPECT_EQ(floatsim::expand_response_files(2, missing_argv, got),
            "cannot read scenario file missing.txt: No such file or directory");
  ASSERT_EQ(::chdir(here), 0);
}

TEST(ScenarioFile, ARunFromAFileIsTheRunFromItsCommandLine) {
  SimDir dir;
  const Words args = {"--utc", "2021-03-05T14:22:30Z", "--duration", "30s", "--at", "1s:card-out", "--at",
                      "2s:card-in", "--gnss", "chatter", "--events", "a.jsonl"};
  std::ofstream(dir.file("run.scenario")) << "# a card pulled and put back, a chattering receiver\n"
                                             "--utc 2021-03-05T14:22:30Z --duration 30s\n"
                                             "--at 1s:card-out   # pulled\n"
                                             "--at 2s:card-in    # and back\n"
                                             "--gnss 'chatter'\n"
                                             "--events b.jsonl\n";
  Words direct = {"--card", "a.img"};
  direct.insert(direct.end(), args.begin(), args.end());
  const SimRun a = dir.run(direct);
  const SimRun b = dir.run({"--card", "b.img", "@run.scenario"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.out, a.out);
  // The same events; only the card's name and the arguments as given differ.
  EXPECT_EQ(dir.sh("grep -v 'power_up\\|\"options\"' b.jsonl"), dir.sh("grep -v 'power_up\\|\"options\"' a.jsonl"));
  EXPECT_NE(dir.sh("grep -c gnss_reply a.jsonl"), "0\n");

  const SimRun bad = dir.run({"@nothing.scenario"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "float-sim: cannot read scenario file nothing.scenario: No such file or directory\n"
                     "Try 'float-sim --help' for more information.\n");
}

}  // namespace
