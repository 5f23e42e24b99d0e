// Runs the float-sim program as a user would, in a scratch directory.
#pragma once
#include <string>
#include <vector>

struct SimRun {
  int status = -1;
  std::string out;  // the firmware's console
  std::string err;  // the simulator's own words
};

class SimDir {
 public:
  SimDir();
  ~SimDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  SimRun run(const std::vector<std::string>& args) const;
  // Runs a shell command in the directory; returns its standard output.
  std::string sh(const std::string& cmd, int* status = nullptr) const;

 private:
  std::string path_;
};

std::vector<std::string> lines(const std::string& text);
