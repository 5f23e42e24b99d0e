// Byte streams between a simulated serial link and the world outside: a
// serial device or pty opened as a client, a socket connected as a client,
// or the serving end that another program connects to (a pty of our own, or
// a listening socket that takes one client at a time).
//
// All of it is non-blocking: the real-time pump polls the descriptors and
// calls service(), which reads what has arrived and hands it to on_bytes.
// A far end that is not there (no client yet, a device that went away)
// makes the wire silent: what is sent to it is dropped, as on a serial line
// with nobody listening.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wires {

class Wire {
 public:
  virtual ~Wire() = default;
  // Bytes that arrived from outside.
  std::function<void(const std::uint8_t*, std::size_t)> on_bytes;
  // The one-line note for standard error when the far end goes away or
  // comes; without it the notes go to standard error as they are.
  std::function<void(const std::string&)> on_note;

  // The descriptors to wait on.
  virtual void add_polls(std::vector<pollfd>& fds) const = 0;
  // Reads (and accepts) whatever is ready, without blocking.
  virtual void service() = 0;
  // Sends now; dropped when nobody is there or the far end does not keep up.
  virtual void send(const std::uint8_t* p, std::size_t n) = 0;
  // What to call the wire in messages: its path or address.
  virtual std::string where() const = 0;
  virtual bool connected() const = 0;
  std::uint64_t bytes_dropped() const { return dropped_; }

 protected:
  void note(const std::string& text) const;
  std::uint64_t dropped_ = 0;
};

// Opens a link's port as a client. dev is a serial device or pty (opened
// raw at baud, 8 data bits, no parity, 1 stop bit, no flow control), the
// path of a listening unix socket, "unix:PATH" or "tcp:HOST:PORT". label
// names the link in messages ("gnss", "ctd"). On failure returns null and a
// one-line reason in *err.
std::unique_ptr<Wire> open_port(const std::string& label, const std::string& dev, std::uint32_t baud,
                                std::string* err);

// The serving ends. A pty: its slave's path is where() (raw, at baud). A
// unix socket at path, or a TCP port on host: listening, one client at a
// time; a client that leaves may come back, or another take its place.
std::unique_ptr<Wire> serve_pty(const std::string& label, std::uint32_t baud, std::string* err);
std::unique_ptr<Wire> serve_unix(const std::string& label, const std::string& path, std::string* err);
std::unique_ptr<Wire> serve_tcp(const std::string& label, const std::string& host, std::uint16_t port,
                                std::string* err);

// Splits "tcp:HOST:PORT"; false when it is not of that form.
bool parse_tcp(const std::string& text, std::string& host, std::uint16_t& port);

}  // namespace wires
