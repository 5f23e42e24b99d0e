/*
 * Starts a program as a child process and keeps hold of it. Its standard output goes to a file and
 * its standard error comes back over a pipe. read_err gathers what arrives on that pipe into err_
 * and pending_, and next_err_line cuts complete lines out of pending_. running reaps the child
 * without blocking and keeps its exit status. wait keeps draining the pipe while the child runs,
 * so the child never stalls on a full pipe. The free helpers read and write raw descriptors and
 * frame NMEA sentences.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {
using Clock = std::chrono::steady_clock;
// Clamps at zero so poll never gets a negative timeout, which would make it block with no limit.
int ms_left(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& out_path) {
  int p[2];
  // dup2 does not copy O_CLOEXEC, so descriptor 2 survives exec while both original pipe ends
  // close in the new program.
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(p[1], 2);
    // execvp needs a null-terminated array of char pointers; the strings in argv outlive the call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only if exec failed; the reason goes to the pipe, so the parent sees it in err(),
    // and _exit skips the copied parent's atexit handlers and stdio flushes.
    std::perror(args[0]);
    ::_exit(127);
  }
  ::close(p[1]);
  // Closing the write end here lets the read end report end of stream once the child's side
  // closes.
  err_fd_ = p[0];
}

// A child still alive is killed and reaped, with a bounded wait that also drains its last output.
Child::~Child() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(5000);
  }
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Makes at most one read per call. Reading zero bytes or an error closes the pipe, and err_fd_ < 0
// then tells callers the stream has ended.
void Child::read_err(int timeout_ms) {
  if (err_fd_ < 0) return;
  pollfd p{err_fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  const ssize_t n = ::read(err_fd_, buf, sizeof buf);
  if (n <= 0) {
    ::close(err_fd_);
    err_fd_ = -1;
    return;
  }
  err_.append(buf, static_cast<std::size_t>(n));
  pending_.append(buf, static_cast<std::size_t>(n));
}

// A complete line already buffered is returned before anything new is read. For example, pending_
// "a\nb" yields "a" and keeps "b". Text with no final line feed stays in pending_.
bool Child::next_err_line(std::string& line, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (err_fd_ < 0 || ms_left(end) == 0) return false;
    read_err(ms_left(end));
  }
}

// Once reaped, done_ stops any further waitpid on a pid that may be reused; death by a signal
// leaves status -1.
bool Child::running() {
  if (done_) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    done_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return false;
  }
  return true;
}

// Reads standard error in 10 ms slices while waiting. Once the pipe has ended, read_err returns at
// once, so the sleep keeps the loop from spinning.
int Child::wait(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (ms_left(end) == 0) return -1;
    read_err(10);
    if (err_fd_ < 0) ::usleep(10000);
  }
  while (err_fd_ >= 0) read_err(100);  // the rest of what it said
  return status_;
}

// Only a child that has not been reaped gets the signal.
void Child::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

// Reads a byte at a time so nothing after `until` is taken from fd. It stops early on timeout, end
// of file or a hard error, and EAGAIN or EINTR just poll again.
std::string read_until(int fd, const std::string& until, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got;
  while (got.size() < until.size() || got.compare(got.size() - until.size(), until.size(), until) != 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms_left(end)) <= 0) break;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) got += c;
    else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  return got;
}

// Partial writes resume at the offset. A zero write, EAGAIN or EINTR sleeps 1 ms and retries, and
// any other error returns with the rest unwritten.
void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    else ::usleep(1000);
  }
}

// XOR of every body byte. For "PUBX,04" it is 0x50^0x55^0x42^0x58^0x2C^0x30^0x34 = 0x37, giving
// "$PUBX,04*37\r\n".
std::string nmea_sentence(const std::string& body) {
  unsigned cs = 0;
  for (char c : body) cs ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", cs);
  return "$" + body + tail;
}
