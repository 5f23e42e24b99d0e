// float-sim --monitor ADDR: a control channel into a running float, in the
// manner of QEMU's QMP. One client at a time on a unix socket, a loopback
// TCP port or standard input and output; it may leave and another (or the
// same) connect later.
//
// Line-delimited JSON: a greeting on connecting; the client sends
// {"execute": "capabilities"} first, then commands
//   {"execute": NAME, "arguments": {...}, "id": ANY}
// each answered by {"return": ..., "id": ANY} or
// {"error": {"class": ..., "desc": ...}, "id": ANY}. Between answers come
// the run's events, the very JSON lines --events writes. A line that does
// not start with '{' is the readable form for people ("inject card-out",
// "run-for 2s", "query") and gets a one-line answer in words.
//
// Virtual time: the run starts paused at 0 and waits for a client. "pause"
// stops the virtual clock at the next housekeeping instant, "run-for D"
// runs exactly D of virtual time and pauses again, "continue" runs freely.
// Whatever a paused client does happens at the paused instant, so a client
// that drives the run with run-for gets the same bytes every time.
#pragma once

#include <functional>
#include <string>

namespace floatsim::monitor {

struct Hooks {
  // Makes a fault of the fault table ("gnss=silent") happen now; returns an
  // error text, empty when fine.
  std::function<std::string(const std::string& fault)> inject;
  // The run now, as one JSON object's members and in words.
  std::function<std::string()> query_json;
  std::function<std::string()> query_words;
  // Records a command in the event log.
  std::function<void(const std::string& command, const std::string& argument)> logged;
  // Ends the run (does not return).
  std::function<void(const std::string& why)> quit;
  // Records that virtual time stopped, and why.
  std::function<void(const std::string& why)> paused;
  // Called every fraction of a second while paused: signals are acted on
  // there, and a paused run is not taken for a stalled one.
  std::function<void()> idle;
};

// Whether ADDR is one the monitor can take: a unix socket's path (or
// unix:PATH), tcp:HOST:PORT on a loopback host, or stdio. Error text.
std::string check_address(const std::string& addr);
// Opens the listening end. Error text, empty when fine.
std::string open(const std::string& addr);
// Waits, paused at the current virtual instant, for a client to let the
// run go on.
void start(const Hooks& hooks);
// From housekeeping on the virtual clock: takes the client's lines without
// waiting; a pause asked for stops here.
void poll();
// An event line (with its line end) for the client.
void event(const std::string& json_line);
// Closes the listening end (its socket file goes).
void close();

}  // namespace floatsim::monitor
