// main() of the test programs whose firmware is built by static construction
// (function-local static singletons, module state), which a running process
// cannot make new. The tests, the firmware, the board and GoogleTest are one
// shared module beside this program (FLOAT_TEST_MODULE); each test gets a
// fresh load of it, as a board reloads its RAM from flash at reset: dlopen
// runs the static constructors, dlclose their destructors and unmaps the
// module, so the next load starts from the image's .data and .bss again.
//
// A run that selects one test (as CTest starts it, or under a debugger), or
// lists them, loads the module once. A run that selects more lists them and
// loads the module again for each, and reports the combined verdict. After
// each dlclose the module must be gone: a symbol the dynamic linker keeps
// loaded (STB_GNU_UNIQUE, a thread_local with a destructor, RTLD_NODELETE)
// would carry one test's statics into the next, and fails the run instead.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// LeakSanitizer's, when it runs (ASan builds); null otherwise.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using ModuleMain = int (*)(int, char**);
constexpr const char* kEntry = "float_test_module_main";

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A filter that names one test (no pattern, no list, no exclusion) selects
// at most one.
bool namesOneTest(const std::string& filter) {
  return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

// The module lies beside this program.
std::string modulePath(const char* argv0) {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", &self[0], self.size() - 1);
  self = n > 0 ? self.substr(0, static_cast<std::size_t>(n)) : std::string(argv0);
  const std::size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + FLOAT_TEST_MODULE;
}

// Loads the module, runs its GoogleTest main with these arguments and unloads
// it. Returns its status, or -1 when it could not be loaded or stayed loaded.
int runModule(const std::string& path, const std::vector<std::string>& args) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "cannot load the test module: %s\n", ::dlerror());
    return -1;
  }
  auto entry = reinterpret_cast<ModuleMain>(::dlsym(handle, kEntry));
  if (!entry) {
    std::fprintf(stderr, "the test module %s has no %s\n", path.c_str(), kEntry);
    ::dlclose(handle);
    return -1;
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int status = entry(static_cast<int>(copy.size()), argv.data());
  std::fflush(stdout);
  // Memory lost by the test is found now, while the module's symbols name
  // where it was taken. A lost block stays lost, and each later check would
  // report it again against an innocent test: after the first, none.
  static bool leaked = false;
  if (__lsan_do_recoverable_leak_check && !leaked && __lsan_do_recoverable_leak_check() != 0) {
    leaked = true;
    status = 1;
  }
  ::dlclose(handle);
  if (void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    ::dlclose(still);
    std::fprintf(stderr,
                 "the test module stayed loaded after dlclose, so its statics would not be fresh for the next "
                 "test (a unique or thread-local symbol, or RTLD_NODELETE): %s\n",
                 path.c_str());
    return -1;
  }
  return status;
}

// Runs the module with standard output caught, for its list of tests.
int runCaught(const std::string& path, const std::vector<std::string>& args, std::string& out) {
  std::fflush(stdout);
  FILE* caught = std::tmpfile();
  if (!caught) return -1;
  const int saved = ::dup(1);
  ::dup2(::fileno(caught), 1);
  const int status = runModule(path, args);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::rewind(caught);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, caught)) > 0) out.append(buf, n);
  std::fclose(caught);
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

int loadPerTest(const std::string& path, const std::vector<std::string>& original) {
  // Everything but the filter and the report file goes to every load.
  std::vector<std::string> common{original[0]};
  for (std::size_t i = 1; i < original.size(); ++i)
    if (!startsWith(original[i], "--gtest_filter") && !startsWith(original[i], "--gtest_output"))
      common.push_back(original[i]);

  auto listing = common;
  listing.push_back("--gtest_filter=" + GTEST_FLAG_GET(filter));
  listing.push_back("--gtest_list_tests");
  std::string list;
  if (runCaught(path, listing, list) != 0) {
    std::fprintf(stderr, "cannot list the tests of %s\n", path.c_str());
    return 1;
  }
  const std::vector<std::string> tests = parseList(list);
  std::printf("[ reload   ] %zu tests, each on a freshly loaded firmware: it is built by static construction, "
              "once per load\n",
              tests.size());

  std::vector<std::string> failed;
  for (const auto& t : tests) {
    auto args = common;
    args.push_back("--gtest_filter=" + t);
    const int st = runModule(path, args);
    if (st == -1) {
      std::printf("[  FAILED  ] %s: the module did not load or did not unload\n", t.c_str());
      failed.push_back(t);
    } else if (st != 0) {
      failed.push_back(t);
    }
  }
  std::printf("[==========] %zu tests ran, each on a freshly loaded firmware.\n", tests.size());
  const std::size_t passed = tests.size() - failed.size();
  std::printf("[  PASSED  ] %zu test%s.\n", passed, passed == 1 ? "" : "s");
  if (!failed.empty()) {
    std::printf("[  FAILED  ] %zu test%s, listed below:\n", failed.size(), failed.size() == 1 ? "" : "s");
    for (const auto& t : failed) std::printf("[  FAILED  ] %s\n", t.c_str());
  }
  std::fflush(stdout);
  return failed.empty() ? 0 : 1;
}

// The firmware keeps what it made on the heap for as long as it runs (its
// state objects, strings) and never frees it: a board's reset discards the
// whole RAM. Here the heap outlives each unload, which leaves those blocks
// unreachable, and LeakSanitizer's check at exit would count them as lost.
// Each load was checked before its unload, so the program ends without it.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (__lsan_do_recoverable_leak_check) ::_exit(status);
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> original(argv, argv + argc);
  const std::string path = modulePath(argv[0]);
  // This program's own GoogleTest reads the flags (arguments and GTEST_*
  // variables) exactly as the module's will; it has no tests of its own.
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests) || namesOneTest(GTEST_FLAG_GET(filter))) {
    const int st = runModule(path, original);
    finish(st == -1 ? 1 : st);
  }
  finish(loadPerTest(path, original));
}
