#include "float_sim_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

SimDir::SimDir() {
  char tmpl[] = "/tmp/float-sim-test-XXXXXX";
  const char* p = mkdtemp(tmpl);
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

SimDir::~SimDir() { std::system(("rm -rf " + quote(path_)).c_str()); }

std::string SimDir::sh(const std::string& cmd, int* status) const {
  const std::string out = file(".sh.out");
  const int rc = std::system(
      ("cd " + quote(path_) + " && (export MTOOLS_SKIP_CHECK=1; " + cmd + ") > " + quote(out) + " 2>&1").c_str());
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return slurp(out);
}

SimRun SimDir::run(const std::vector<std::string>& args) const {
  std::string cmd = "cd " + quote(path_) + " && " + quote(FLOAT_SIM_PATH);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " > " + quote(file(".out")) + " 2> " + quote(file(".err")) + " < /dev/null";
  const int rc = std::system(cmd.c_str());
  SimRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(file(".out"));
  r.err = slurp(file(".err"));
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}
