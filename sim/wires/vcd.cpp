#include "vcd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wires {

namespace {
std::uint64_t to_us(sim::Nanos t) { return (t + 500) / 1000; }
}  // namespace

Vcd::~Vcd() {
  if (f_) std::fclose(f_);
}

std::FILE* open_output(const std::string& path, std::string* err) {
  // Not blocking: a FIFO that nobody reads would hold the open for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = "cannot write " + path + ": " +
           (errno == ENXIO ? std::string("a FIFO that no process reads") : std::strerror(errno));
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    *err = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

bool Vcd::open(const std::string& path, std::string* err) {
  f_ = open_output(path, err);
  if (!f_) return false;
  static char buf[1 << 16];
  std::setvbuf(f_, buf, _IOFBF, sizeof buf);
  return true;
}

int Vcd::add(const std::string& name, bool initial) {
  names_.push_back(name);
  value_.push_back(initial);
  return static_cast<int>(names_.size()) - 1;
}

// Identifiers are printable characters from '!' on, in base 94.
std::string Vcd::id(int sig) const {
  std::string s;
  unsigned n = static_cast<unsigned>(sig);
  do {
    s += static_cast<char>('!' + n % 94);
    n /= 94;
  } while (n);
  return s;
}

void Vcd::begin() {
  if (!f_) return;
  std::fputs("$comment float-sim: the simulated float's serial lines and board signals $end\n", f_);
  std::fputs("$timescale 1 us $end\n$scope module float $end\n", f_);
  for (std::size_t i = 0; i < names_.size(); ++i)
    std::fprintf(f_, "$var wire 1 %s %s $end\n", id(static_cast<int>(i)).c_str(), names_[i].c_str());
  std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", f_);
  for (std::size_t i = 0; i < names_.size(); ++i)
    std::fprintf(f_, "%c%s\n", value_[i] ? '1' : '0', id(static_cast<int>(i)).c_str());
  std::fputs("$end\n", f_);
  time_written_ = true;
  written_at_ = 0;
}

void Vcd::write_time(std::uint64_t us) {
  if (time_written_ && us == written_at_) return;
  std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(us));
  written_at_ = us;
  time_written_ = true;
}

// Everything held for a time before us is final: nothing new can come
// earlier than now. Of several changes of one signal within one
// microsecond the last stands.
void Vcd::flush_before(std::uint64_t us) {
  while (!held_.empty() && held_.top().us < us) {
    const std::uint64_t t = held_.top().us;
    std::vector<Change> at;
    while (!held_.empty() && held_.top().us == t) {
      at.push_back(held_.top());
      held_.pop();
    }
    std::vector<int> last(names_.size(), -1);
    for (const Change& c : at) last[static_cast<std::size_t>(c.sig)] = c.v ? 1 : 0;
    for (std::size_t s = 0; s < names_.size(); ++s) {
      if (last[s] < 0 || (last[s] == 1) == value_[s]) continue;
      write_time(t);
      value_[s] = last[s] == 1;
      std::fprintf(f_, "%d%s\n", last[s], id(static_cast<int>(s)).c_str());
    }
  }
}

void Vcd::change(int sig, sim::Nanos t, bool v) {
  if (!f_) return;
  flush_before(to_us(sim::mcu().now()));
  held_.push(Change{to_us(t), seq_++, sig, v});
}

std::string Vcd::finish(sim::Nanos end) {
  if (!f_) return {};
  flush_before(~std::uint64_t{0});
  const std::uint64_t e = to_us(end);
  if (e > written_at_) write_time(e);
  // A full disk or a reader gone shows only here: the writes were buffered.
  std::string why = close_file(f_);
  f_ = nullptr;
  return why;
}

std::string close_file(std::FILE* f) {
  int why = 0;
  errno = 0;
  if (std::fflush(f) != 0) why = errno ? errno : EIO;
  if (!why && std::ferror(f)) why = EIO;  // an earlier write failed; its reason is gone
  errno = 0;
  if (std::fclose(f) != 0 && !why) why = errno ? errno : EIO;
  return why ? std::strerror(why) : std::string();
}

}  // namespace wires
