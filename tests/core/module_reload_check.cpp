// The loader that gives each test a fresh load of its module: run directly
// with more than one test selected, no two tests share a load (the
// module's statics start from its image each time), and a module that
// cannot be unloaded fails the run instead of carrying state over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

int testsInThisLoad = 0;

TEST(ModuleReload, FirstHasTheModuleToItself) { EXPECT_EQ(++testsInThisLoad, 1); }

TEST(ModuleReload, SecondHasTheModuleToItself) { EXPECT_EQ(++testsInThisLoad, 1); }

TEST(ModuleReload, CrashesWhenAsked) {
  if (std::getenv("FLOAT_CRASH_ONE_TEST")) std::abort();
}

#if FLOAT_STUCK_MODULE
// A thread_local with a destructor pins its module until the thread ends.
thread_local std::string pinned;
TEST(ModuleReload, PinsTheModule) {
  pinned = "kept";
  EXPECT_EQ(pinned, "kept");
}
#endif

}  // namespace
