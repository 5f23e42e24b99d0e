// main() of the test programs that run on the simulated board.
//
// Built two ways:
// - Tests that can share a process get a power cycle of the whole board
//   before each test (the board's `before` hook), so every test starts on a
//   freshly powered board whatever the test before it left.
// - Tests of firmware built by static construction (function-local static
//   singletons, module state) cannot be made new in a running process. With
//   FLOAT_PROCESS_PER_TEST, a run that selects more than one test starts this
//   program again once per test, with --gtest_filter naming that test, and
//   reports the combined verdict. A run of one test (as CTest starts it, or
//   under a debugger) stays in this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if FLOAT_PROCESS_PER_TEST
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#else
#include "sim/periph/power.h"
#endif

namespace {

#if FLOAT_PROCESS_PER_TEST

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A filter that names one test (no pattern, no list, no exclusion) selects
// at most one: no need to look further.
bool namesOneTest(const std::string& filter) {
  return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

// This program, for starting it again.
std::string self(const char* argv0) {
  return ::access("/proc/self/exe", X_OK) == 0 ? "/proc/self/exe" : argv0;
}

// Starts this program with the given arguments; returns its wait status, or
// -1 when it could not start. With out set, its standard output comes back
// there instead of going to ours.
int run(const std::string& exe, const std::vector<std::string>& args, std::string* out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (out) {
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    ::close(fds[1]);
    if (err == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
  }
  if (err != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// The full names of the tests --gtest_list_tests prints: a suite line
// "Suite." followed by indented test lines, either with a "# ..." note.
std::vector<std::string> parseList(const std::string& text) {
  std::vector<std::string> tests;
  std::string suite;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const bool indented = line[0] == ' ';
    const std::size_t first = line.find_first_not_of(' ');
    const std::size_t last = line.find_first_of(" #", first);
    const std::string name = line.substr(first, last == std::string::npos ? std::string::npos : last - first);
    if (!indented) suite = name;
    else if (name.rfind("DISABLED_", 0) != 0 || GTEST_FLAG_GET(also_run_disabled_tests))
      tests.push_back(suite + name);
  }
  return tests;
}

int processPerTest(const std::vector<std::string>& original) {
  const std::string exe = self(original[0].c_str());
  // Everything but the filter and the report file goes to every run.
  std::vector<std::string> common{original[0]};
  for (std::size_t i = 1; i < original.size(); ++i)
    if (!startsWith(original[i].c_str(), "--gtest_filter") && !startsWith(original[i].c_str(), "--gtest_output"))
      common.push_back(original[i]);

  auto listing = common;
  listing.push_back("--gtest_filter=" + GTEST_FLAG_GET(filter));
  listing.push_back("--gtest_list_tests");
  std::string list;
  const int ls = run(exe, listing, &list);
  if (ls == -1 || !WIFEXITED(ls) || WEXITSTATUS(ls) != 0) {
    std::fprintf(stderr, "cannot list this program's tests (%s)\n", exe.c_str());
    return 1;
  }
  const std::vector<std::string> tests = parseList(list);
  std::printf("[ process  ] %zu tests, each in a process of its own: the firmware under test is built by "
              "static construction, once per process\n",
              tests.size());

  std::vector<std::string> failed;
  for (const auto& t : tests) {
    auto args = common;
    args.push_back("--gtest_filter=" + t);
    const int st = run(exe, args, nullptr);
    if (st == -1) {
      std::printf("[  FAILED  ] %s: could not start\n", t.c_str());
      failed.push_back(t);
    } else if (WIFSIGNALED(st)) {
      std::printf("[  FAILED  ] %s: ended by signal %d (%s)\n", t.c_str(), WTERMSIG(st), strsignal(WTERMSIG(st)));
      failed.push_back(t);
    } else if (WEXITSTATUS(st) != 0) {
      failed.push_back(t);
    }
  }
  std::printf("[==========] %zu tests ran, each in a process of its own.\n", tests.size());
  std::printf("[  PASSED  ] %zu tests.\n", tests.size() - failed.size());
  if (!failed.empty()) {
    std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
    for (const auto& t : failed) std::printf("[  FAILED  ] %s\n", t.c_str());
  }
  std::fflush(stdout);
  return failed.empty() ? 0 : 1;
}

#else

class PowerCycleBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { sim::power_cycle(); }
};

#endif

}  // namespace

int main(int argc, char** argv) {
#if FLOAT_PROCESS_PER_TEST
  const std::vector<std::string> original(argv, argv + argc);
#endif
  ::testing::InitGoogleTest(&argc, argv);
#if FLOAT_PROCESS_PER_TEST
  if (!GTEST_FLAG_GET(list_tests) && !namesOneTest(GTEST_FLAG_GET(filter))) return processPerTest(original);
#else
  ::testing::UnitTest::GetInstance()->listeners().Append(new PowerCycleBeforeEachTest);
#endif
  return RUN_ALL_TESTS();
}
