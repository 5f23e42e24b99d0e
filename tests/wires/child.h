// A float-sim (or helper) process run beside the test: its standard error
// read line by line with a bound on the wait, its end awaited or forced.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class Child {
 public:
  // Starts argv[0] with the arguments; standard output goes to out_path
  // (or /dev/null), standard error comes to next_err_line().
  explicit Child(const std::vector<std::string>& argv, const std::string& out_path = "/dev/null");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard error, without its line end; false when none
  // came within timeout_ms or the stream ended.
  bool next_err_line(std::string& line, int timeout_ms);
  // Lines read from standard error so far, and the rest once ended.
  const std::string& err() const { return err_; }
  // Waits up to timeout_ms for the end; the exit status, or -1 (still
  // running, or killed by a signal).
  int wait(int timeout_ms);
  bool running();
  void signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  void read_err(int timeout_ms);
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_, pending_;
  std::size_t lines_taken_ = 0;
  int status_ = -1;
  bool done_ = false;
};

// Reads fd (non-blocking or not) until text ending in `until` has come, or
// timeout_ms passed; returns what came.
std::string read_until(int fd, const std::string& until, int timeout_ms);
// Writes all of s.
void write_all(int fd, const std::string& s);
// NMEA sentence "$" body "*HH\r\n".
std::string nmea_sentence(const std::string& body);
