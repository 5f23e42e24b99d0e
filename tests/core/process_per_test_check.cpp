// The test main that gives each test a process of its own: run directly with
// more than one test selected, no two tests share a process, and a test
// that crashes fails the run by name instead of ending it.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

int testsInThisProcess = 0;

TEST(ProcessPerTest, FirstHasTheProcessToItself) { EXPECT_EQ(++testsInThisProcess, 1); }

TEST(ProcessPerTest, SecondHasTheProcessToItself) { EXPECT_EQ(++testsInThisProcess, 1); }

TEST(ProcessPerTest, CrashesWhenAsked) {
  if (std::getenv("FLOAT_CRASH_ONE_TEST")) std::abort();
}

}  // namespace
