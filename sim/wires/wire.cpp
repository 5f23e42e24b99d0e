#include "wire.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wires {

void Wire::note(const std::string& text) const {
  if (on_note) {
    on_note(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}

namespace {

std::string errno_text(int e) { return std::strerror(e); }

bool speed_of(std::uint32_t baud, speed_t& out) {
  static const struct {
    std::uint32_t baud;
    speed_t speed;
  } table[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
               {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
               {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& e : table) {
    if (e.baud == baud) {
      out = e.speed;
      return true;
    }
  }
  return false;
}

// Raw 8N1 at the given rate, no flow control of either kind. A read asks
// for at least one byte, so that on the non-blocking descriptor "nothing
// yet" is EAGAIN and only a hang-up reads as the end. Read back, since a
// driver may quietly refuse a setting.
bool make_raw(int fd, std::uint32_t baud, std::string* err) {
  speed_t speed;
  if (!speed_of(baud, speed)) {
    *err = "no such baud rate " + std::to_string(baud);
    return false;
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    *err = errno == ENOTTY ? std::string("not a serial device or pty") : errno_text(errno);
    return false;
  }
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    *err = "cannot configure it: " + errno_text(errno);
    return false;
  }
  termios back{};
  if (::tcgetattr(fd, &back) != 0 || ::cfgetospeed(&back) != speed || (back.c_cflag & CSIZE) != CS8 ||
      (back.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0) {
    *err = "it does not take " + std::to_string(baud) + " baud 8N1 without flow control";
    return false;
  }
  ::tcflush(fd, TCIOFLUSH);  // what waited in the driver belongs to nobody
  return true;
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Is something wrong with fd beyond "nothing to read"?
bool hung_up(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && !(p.revents & POLLIN);
}

// Writes what the far end takes now; the rest is dropped. Returns false
// when the far end has gone (the error in *e).
bool write_some(int fd, bool socket, const std::uint8_t* p, std::size_t n, std::uint64_t& dropped, int* e) {
  while (n > 0) {
    const ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      dropped += n;
      return true;
    }
    *e = w < 0 ? errno : EPIPE;
    dropped += n;
    return false;
  }
  return true;
}

// Reads everything ready. Returns false when the far end has gone: end of
// file, or an error (in *e; 0 for end of file).
bool read_all(int fd, const std::function<void(const std::uint8_t*, std::size_t)>& sink, int* e) {
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      if (sink) sink(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r == 0) {
      *e = 0;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    *e = errno;
    return false;
  }
}

// A connected descriptor: a device, a pty, or a socket we connected.
class StreamWire : public Wire {
 public:
  StreamWire(std::string label, std::string where, int fd, bool socket)
      : label_(std::move(label)), where_(std::move(where)), fd_(fd), socket_(socket) {}
  ~StreamWire() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void add_polls(std::vector<pollfd>& fds) const override {
    if (fd_ >= 0) fds.push_back(pollfd{fd_, POLLIN, 0});
  }
  void service() override {
    if (fd_ < 0) return;
    int e = 0;
    if (!read_all(fd_, on_bytes, &e)) gone(e);
    else if (hung_up(fd_)) gone(EIO);
  }
  void send(const std::uint8_t* p, std::size_t n) override {
    if (fd_ < 0) {
      dropped_ += n;
      return;
    }
    int e = 0;
    if (!write_some(fd_, socket_, p, n, dropped_, &e)) gone(e);
  }
  std::string where() const override { return where_; }
  bool connected() const override { return fd_ >= 0; }

 private:
  void gone(int e) {
    ::close(fd_);
    fd_ = -1;
    note("float-sim: " + label_ + " port " + where_ + " went away (" +
         (e == 0 ? std::string("closed") : errno_text(e)) + "); the link is silent from now on");
  }
  std::string label_, where_;
  int fd_;
  bool socket_;
};

// The master of a pty of our own; a program opens the slave. The master
// reports a hang-up while nobody has the slave open: sending then drops the
// bytes rather than queue them for a later client.
class PtyWire : public Wire {
 public:
  PtyWire(std::string label, int master, std::string slave)
      : label_(std::move(label)), master_(master), slave_(std::move(slave)) {}
  ~PtyWire() override { ::close(master_); }
  void add_polls(std::vector<pollfd>& fds) const override {
    if (!hup_) fds.push_back(pollfd{master_, POLLIN, 0});
  }
  void service() override {
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, 0);
    hup_ = (p.revents & POLLHUP) != 0 && !(p.revents & POLLIN);
    if (hup_) return;
    int e = 0;
    if (!read_all(master_, on_bytes, &e)) hup_ = true;  // EIO: the last client closed
  }
  void send(const std::uint8_t* p, std::size_t n) override {
    if (hup_) {
      dropped_ += n;
      return;
    }
    int e = 0;
    if (!write_some(master_, false, p, n, dropped_, &e)) hup_ = true;
  }
  std::string where() const override { return slave_; }
  bool connected() const override { return !hup_; }

 private:
  std::string label_;
  int master_;
  std::string slave_;
  bool hup_ = false;
};

// A listening socket and the one client it serves.
class ServerWire : public Wire {
 public:
  ServerWire(std::string label, std::string where, int listener, std::string unlink_path)
      : label_(std::move(label)), where_(std::move(where)), listener_(listener), unlink_(std::move(unlink_path)) {}
  ~ServerWire() override {
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
    if (!unlink_.empty()) ::unlink(unlink_.c_str());
  }
  void add_polls(std::vector<pollfd>& fds) const override {
    fds.push_back(pollfd{listener_, POLLIN, 0});
    if (client_ >= 0) fds.push_back(pollfd{client_, POLLIN, 0});
  }
  void service() override {
    // Read the client that is leaving before taking one that comes.
    if (client_ >= 0) {
      int e = 0;
      if (!read_all(client_, on_bytes, &e)) drop_client();
    }
    for (;;) {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) break;
      set_nonblocking(c);
      if (client_ >= 0) {
        ::close(c);
        note("float-sim: " + label_ + " has a client already; turned another away");
        continue;
      }
      client_ = c;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on unix sockets
      note("float-sim: " + label_ + " client connected");
    }
  }
  void send(const std::uint8_t* p, std::size_t n) override {
    if (client_ < 0) {
      dropped_ += n;
      return;
    }
    int e = 0;
    if (!write_some(client_, true, p, n, dropped_, &e)) drop_client();
  }
  std::string where() const override { return where_; }
  bool connected() const override { return client_ >= 0; }

 private:
  void drop_client() {
    ::close(client_);
    client_ = -1;
    note("float-sim: " + label_ + " client left");
  }
  std::string label_, where_;
  int listener_;
  int client_ = -1;
  std::string unlink_;
};

bool unix_address(const std::string& path, sockaddr_un& a, std::string* err) {
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    *err = "socket path too long (at most " + std::to_string(sizeof a.sun_path - 1) + " characters)";
    return false;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int connect_unix(const std::string& path, std::string* err) {
  sockaddr_un a;
  if (!unix_address(path, a, err)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *err = errno_text(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  set_nonblocking(fd);
  return fd;
}

// Connects (client) or binds and listens (server) on the first address of
// host that works.
int inet_socket(const std::string& host, std::uint16_t port, bool listen, std::string* err) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (listen) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  const int g = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (g != 0) {
    *err = ::gai_strerror(g);
    return -1;
  }
  int fd = -1;
  int last = 0;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    bool ok;
    if (listen) {
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ok = ::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 4) == 0;
    } else {
      ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
      int one = 1;
      if (ok) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (ok) break;
    last = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    *err = errno_text(last);
    return -1;
  }
  set_nonblocking(fd);
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

}  // namespace

bool parse_tcp(const std::string& text, std::string& host, std::uint16_t& port) {
  if (text.rfind("tcp:", 0) != 0) return false;
  const std::string rest = text.substr(4);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon + 1 >= rest.size()) return false;
  host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long v = 0;
  for (std::size_t i = colon + 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > 65535) return false;
  }
  port = static_cast<std::uint16_t>(v);
  return true;
}

std::unique_ptr<Wire> open_port(const std::string& label, const std::string& dev, std::uint32_t baud,
                                std::string* err) {
  const std::string what = "cannot open " + label + " port " + dev + ": ";
  std::string why;
  std::string host;
  std::uint16_t port = 0;
  if (dev.rfind("tcp:", 0) == 0) {
    if (!parse_tcp(dev, host, port) || port == 0) {
      *err = what + "give it as tcp:HOST:PORT";
      return nullptr;
    }
    const int fd = inet_socket(host, port, false, &why);
    if (fd < 0) {
      *err = what + why;
      return nullptr;
    }
    return std::make_unique<StreamWire>(label, dev, fd, true);
  }
  std::string path = dev;
  bool socket = dev.rfind("unix:", 0) == 0;
  if (socket) path = dev.substr(5);
  struct stat st;
  if (!socket && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) socket = true;
  if (socket) {
    const int fd = connect_unix(path, &why);
    if (fd < 0) {
      *err = what + why;
      return nullptr;
    }
    return std::make_unique<StreamWire>(label, dev, fd, true);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = what + errno_text(errno);
    return nullptr;
  }
  if (!make_raw(fd, baud, &why)) {
    ::close(fd);
    *err = what + why;
    return nullptr;
  }
  return std::make_unique<StreamWire>(label, dev, fd, false);
}

std::unique_ptr<Wire> serve_pty(const std::string& label, std::uint32_t baud, std::string* err) {
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    *err = "cannot make a pty for " + label + ": " + errno_text(errno);
    if (m >= 0) ::close(m);
    return nullptr;
  }
  char name[128];
  if (::ptsname_r(m, name, sizeof name) != 0) {
    *err = "cannot name the pty for " + label + ": " + errno_text(errno);
    ::close(m);
    return nullptr;
  }
  // Settings made through the master are the slave's: raw, so that a client
  // that sets nothing is not echoed its own bytes.
  std::string why;
  if (!make_raw(m, baud, &why)) {
    *err = "cannot set up the pty for " + label + ": " + why;
    ::close(m);
    return nullptr;
  }
  // Once its slave has been opened and closed, the master reports a hang-up
  // until a client opens it: from the start, what is said while nobody
  // listens is dropped instead of waiting for the first client.
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s >= 0) ::close(s);
  return std::make_unique<PtyWire>(label, m, name);
}

std::unique_ptr<Wire> serve_unix(const std::string& label, const std::string& path, std::string* err) {
  sockaddr_un a;
  std::string why;
  if (!unix_address(path, a, &why)) {
    *err = "cannot serve " + label + " on " + path + ": " + why;
    return nullptr;
  }
  // A socket left behind by an earlier server is taken over.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    *err = "cannot serve " + label + " on " + path + ": " + errno_text(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  set_nonblocking(fd);
  return std::make_unique<ServerWire>(label, path, fd, path);
}

std::unique_ptr<Wire> serve_tcp(const std::string& label, const std::string& host, std::uint16_t port,
                                std::string* err) {
  std::string why;
  const int fd = inet_socket(host, port, true, &why);
  if (fd < 0) {
    *err = "cannot serve " + label + " on tcp:" + host + ":" + std::to_string(port) + ": " + why;
    return nullptr;
  }
  return std::make_unique<ServerWire>(label, "tcp:" + host + ":" + std::to_string(bound_port(fd)), fd, "");
}

}  // namespace wires
