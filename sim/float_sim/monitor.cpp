#include "monitor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "event_log.h"
#include "options.h"
#include "sim/core/mcu.h"

namespace floatsim::monitor {

namespace {

// --- a little JSON: objects whose members are kept as their raw text ---

void skip_ws(const std::string& s, std::size_t& i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
}

bool skip_string(const std::string& s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return ++i, true;
  }
  return false;
}

bool skip_value(const std::string& s, std::size_t& i, int depth = 0) {
  skip_ws(s, i);
  if (i >= s.size() || depth > 16) return false;
  const char c = s[i];
  if (c == '"') return skip_string(s, i);
  if (c == '{' || c == '[') {
    const char close = c == '{' ? '}' : ']';
    ++i;
    skip_ws(s, i);
    if (i < s.size() && s[i] == close) return ++i, true;
    for (;;) {
      if (c == '{') {
        skip_ws(s, i);
        if (!skip_string(s, i)) return false;
        skip_ws(s, i);
        if (i >= s.size() || s[i++] != ':') return false;
      }
      if (!skip_value(s, i, depth + 1)) return false;
      skip_ws(s, i);
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      if (i < s.size() && s[i] == close) return ++i, true;
      return false;
    }
  }
  const std::size_t b = i;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || std::strchr("+-.", s[i]))) ++i;
  return i > b;
}

bool decode_string(const std::string& raw, std::string& out) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return false;
  out.clear();
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 2 < raw.size()) {
      c = raw[++i];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
      else if (c == 'r') c = '\r';
      else if (c == 'u') return false;  // no command needs one
    }
    out += c;
  }
  return true;
}

bool parse_object(const std::string& s, std::map<std::string, std::string>& members) {
  std::size_t i = 0;
  skip_ws(s, i);
  if (i >= s.size() || s[i] != '{') return false;
  std::size_t end = i;
  if (!skip_value(s, end)) return false;
  std::size_t rest = end;
  skip_ws(s, rest);
  if (rest != s.size()) return false;
  ++i;
  for (;;) {
    skip_ws(s, i);
    if (s[i] == '}') return true;
    const std::size_t kb = i;
    if (!skip_string(s, i)) return false;
    std::string key;
    if (!decode_string(s.substr(kb, i - kb), key)) return false;
    skip_ws(s, i);
    ++i;  // ':' (checked by skip_value above)
    skip_ws(s, i);
    const std::size_t vb = i;
    if (!skip_value(s, i)) return false;
    members[key] = s.substr(vb, i - vb);
    skip_ws(s, i);
    if (s[i] == ',') ++i;
  }
}

// --- the channel ---

struct Client {
  int in = -1, out = -1;
  std::string buf;
  bool eof = false;    // nothing more will come; what is in buf is still taken
  bool ready = false;  // capabilities done (JSON) or a first line in words
};

std::string address;
int listener = -1;
std::string unix_path;
Client client;
Hooks hooks;
bool paused = true;
bool pause_asked = false;  // while running: stop once the answer is out
bool running_for = false;  // a run-for is under way: lines wait for its end
bool quit_asked = false;
std::uint64_t generation = 0;  // a newer pause, run-for or continue disarms an older run-for

bool is_stdio() { return address == "stdio"; }
// A paused run still looks at signals and tells the watchdog it is alive.
constexpr int kWaitMs = 200;

void send(const std::string& text) {
  if (client.out < 0) return;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t w = ::write(client.out, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // The client went away; the run goes on, and the next client is heard.
      if (!is_stdio()) ::close(client.in);
      client = Client{};
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::string time_text() {
  char b[48];
  const sim::Nanos t = sim::mcu().now();
  std::snprintf(b, sizeof b, "%llu.%09llu", static_cast<unsigned long long>(t / sim::kSec),
                static_cast<unsigned long long>(t % sim::kSec));
  return b;
}

void greet() {
  send(std::string("{\"float-sim\": {\"version\": \"") + kVersion + "\", \"t\": " + time_text() +
       ", \"paused\": " + (paused ? "true" : "false") + "}, \"capabilities\": [\"events\"]}\n");
}

void drop_client() {
  if (!is_stdio() && client.in >= 0) ::close(client.in);
  client = Client{};
}

void take_line(std::string line);

// Takes a waiting connection; with wait, blocks until one comes.
void accept_client(bool wait) {
  if (listener < 0 || client.in >= 0) return;
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, wait ? kWaitMs : 0) <= 0) return;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  client.in = client.out = fd;
  greet();
}

void pause_now(const std::string& why);

struct Answer {
  bool ok = true;
  std::string json = "{}";  // the return value
  std::string words = "ok";
  std::string error_class, error;
};

Answer fail(const std::string& cls, const std::string& desc) {
  Answer a;
  a.ok = false;
  a.error_class = cls;
  a.error = desc;
  return a;
}

Answer run(const std::string& command, const std::string& argument) {
  if (command == "capabilities") return {};
  if (command == "query") {
    Answer a;
    a.json = "{" + hooks.query_json() + "}";
    a.words = hooks.query_words();
    return a;
  }
  if (command == "help") {
    Answer a;
    a.words = "commands: inject FAULT, query, pause, continue, run-for TIME, quit";
    a.json = "[\"capabilities\", \"inject\", \"query\", \"pause\", \"continue\", \"run-for\", \"quit\"]";
    return a;
  }
  if (hooks.logged) hooks.logged(command, argument);
  if (command == "inject") {
    if (argument.empty()) return fail("GenericError", "inject needs a fault, e.g. card-out or gnss=silent");
    const std::string err = hooks.inject(argument);
    if (!err.empty()) return fail("GenericError", err);
    return {};
  }
  if (command == "pause") {
    ++generation;
    if (!paused) pause_asked = true;
    return {};
  }
  if (command == "continue") {
    ++generation;
    paused = false;
    running_for = false;
    return {};
  }
  if (command == "run-for") {
    sim::Nanos d = 0;
    if (!parse_duration(argument, d) || d == 0 || d == sim::kNever)
      return fail("GenericError", "run-for '" + argument + "' is not a time such as 500ms, 90s, 10m, 2h or 1d");
    const std::uint64_t gen = ++generation;
    sim::mcu().schedule_at(sim::mcu().now() + d, [gen, argument] {
      if (gen == generation) pause_now("run-for " + argument + " done");
    });
    paused = false;
    running_for = true;
    return {};
  }
  if (command == "quit") {
    quit_asked = true;
    Answer a;
    a.words = "bye";
    return a;
  }
  return fail("CommandNotFound", "unknown command '" + command + "' (help lists them)");
}

void take_line(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  std::size_t b = 0;
  skip_ws(line, b);
  if (b == line.size()) return;
  if (line[b] != '{') {
    // Words: COMMAND [ARGUMENT]
    std::istringstream in(line);
    std::string command, argument;
    in >> command >> argument;
    client.ready = true;
    if (command == "cont" || command == "c") command = "continue";
    const Answer a = run(command, argument);
    send(a.ok ? a.words + "\n" : "error: " + a.error + "\n");
    if (quit_asked) hooks.quit("quit from the monitor");
    return;
  }
  std::map<std::string, std::string> m;
  std::string command, id;
  std::map<std::string, std::string> args;
  if (!parse_object(line, m) || !decode_string(m["execute"], command)) {
    send("{\"error\": {\"class\": \"GenericError\", \"desc\": \"expected {\\\"execute\\\": NAME, \\\"arguments\\\": "
         "{...}, \\\"id\\\": ANY}\"}}\n");
    return;
  }
  if (m.count("id")) id = ", \"id\": " + m["id"];
  if (m.count("arguments") && !parse_object(m["arguments"], args)) {
    send("{\"error\": {\"class\": \"GenericError\", \"desc\": \"arguments must be an object\"}" + id + "}\n");
    return;
  }
  if (!client.ready && command != "capabilities") {
    send("{\"error\": {\"class\": \"CommandNotFound\", \"desc\": \"send capabilities first\"}" + id + "}\n");
    return;
  }
  std::string argument;
  for (const char* key : {"fault", "time"})
    if (args.count(key)) decode_string(args[key], argument);
  if (command == "capabilities") client.ready = true;
  const Answer a = run(command, argument);
  if (a.ok) send("{\"return\": " + a.json + id + "}\n");
  else
    send("{\"error\": {\"class\": \"" + a.error_class + "\", \"desc\": \"" + json_escape(a.error) + "\"}" + id + "}\n");
  if (quit_asked) hooks.quit("quit from the monitor");
}

// Takes the whole lines the client has sent. While paused, a line that
// lets time go on stops the taking: the lines after it wait for the next
// pause, so they act at an instant the client chose, not when they arrived.
void take_lines(bool in_pause) {
  std::size_t nl;
  while (client.in >= 0 && (nl = client.buf.find('\n')) != std::string::npos) {
    if ((in_pause && !paused) || pause_asked) return;
    const std::string line = client.buf.substr(0, nl);
    client.buf.erase(0, nl + 1);
    take_line(line);
  }
}

// Reads what the client has sent; with wait, blocks until something comes.
// False when the client has gone.
bool read_client(bool wait) {
  if (client.eof) return client.buf.find('\n') != std::string::npos;
  pollfd p{client.in, POLLIN, 0};
  const int r = ::poll(&p, 1, wait ? kWaitMs : 0);
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return true;
  char b[4096];
  const ssize_t n = ::read(client.in, b, sizeof b);
  if (n < 0) return errno == EINTR;
  if (n == 0) {
    client.eof = true;
    return client.buf.find('\n') != std::string::npos;
  }
  client.buf.append(b, static_cast<std::size_t>(n));
  return true;
}

// While paused: the client's commands, one after another, until one lets
// virtual time go on. A client that leaves leaves the run paused for the
// next; on standard input there is no next, and the run goes on.
void serve_paused() {
  pause_asked = false;
  while (paused) {
    if (hooks.idle) hooks.idle();
    if (client.in < 0) {
      if (is_stdio()) {
        std::fputs("float-sim: the monitor's standard input ended; the run goes on\n", stderr);
        paused = false;
        return;
      }
      accept_client(true);
      continue;
    }
    take_lines(true);
    if (!paused || client.in < 0) continue;
    if (!read_client(true)) drop_client();
  }
}

void pause_now(const std::string& why) {
  paused = true;
  running_for = false;
  if (hooks.paused) hooks.paused(why);
  serve_paused();
}

}  // namespace

std::string check_address(const std::string& a) {
  if (a.empty()) return "--monitor needs an address: a unix socket's path, unix:PATH, tcp:127.0.0.1:PORT or stdio";
  if (a.rfind("tcp:", 0) == 0) {
    const auto colon = a.rfind(':');
    const std::string host = a.substr(4, colon - 4);
    const std::string port = a.substr(colon + 1);
    if (colon <= 4 || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535)
      return "--monitor '" + a + "' is not tcp:HOST:PORT with a port from 0 to 65535";
    if (host != "127.0.0.1" && host != "localhost" && host != "::1" && host != "[::1]")
      return "--monitor '" + a + "': the monitor listens on loopback only (127.0.0.1, localhost or ::1)";
  }
  return {};
}

std::string open(const std::string& addr) {
  address = addr;
  if (addr == "stdio") {
    client.in = 0;
    client.out = 1;
    greet();
    return {};
  }
  if (addr.rfind("tcp:", 0) == 0) {
    const auto colon = addr.rfind(':');
    std::string host = addr.substr(4, colon - 4);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), addr.substr(colon + 1).c_str(), &hints, &res) != 0 || !res)
      return "cannot listen on " + addr + ": unknown host";
    listener = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || ::bind(listener, res->ai_addr, res->ai_addrlen) != 0 || ::listen(listener, 1) != 0) {
      const std::string why = std::strerror(errno);
      ::freeaddrinfo(res);
      return "cannot listen on " + addr + ": " + why;
    }
    ::freeaddrinfo(res);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len);
    const unsigned port =
        ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    std::fprintf(stderr, "float-sim: monitor on tcp:%s:%u\n", host.c_str(), port);
    std::fflush(stderr);
    return {};
  }
  const std::string path = addr.rfind("unix:", 0) == 0 ? addr.substr(5) : addr;
  sockaddr_un sa{};
  if (path.empty() || path.size() >= sizeof sa.sun_path)
    return "cannot listen on " + path + ": a unix socket's path is 1 to " + std::to_string(sizeof sa.sun_path - 1) +
           " bytes";
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0)
    return "cannot listen on " + path + ": it exists (another run's monitor, or a file); remove it or give another path";
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 1) != 0)
    return "cannot listen on " + path + ": " + std::strerror(errno);
  unix_path = path;
  std::fprintf(stderr, "float-sim: monitor on %s\n", path.c_str());
  std::fflush(stderr);
  return {};
}

void start(const Hooks& h) {
  hooks = h;
  paused = true;
  serve_paused();
}

void poll() {
  if (address.empty()) return;
  accept_client(false);
  if (client.in < 0) return;
  if (!read_client(false) && !running_for) {
    drop_client();
    return;
  }
  // Under a run-for the client's lines wait for its end: they act at the
  // instant it chose, however fast they came.
  if (running_for) return;
  take_lines(false);
  if (pause_asked) pause_now("pause");
}

void event(const std::string& json_line) {
  if (client.ready) send(json_line);
}

void close() {
  if (listener >= 0) ::close(listener);
  listener = -1;
  if (!unix_path.empty()) ::unlink(unix_path.c_str());
  unix_path.clear();
}

}  // namespace floatsim::monitor
