#include "event_log.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim/wires/vcd.h"

namespace floatsim {

namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The number after "return: " in a firmware error line, -1 when none.
int return_code(const std::string& line) {
  const auto p = line.rfind("return: ");
  if (p == std::string::npos) return -1;
  return std::atoi(line.c_str() + p + 8);
}

// The last whitespace-separated token that is a whole number.
bool last_number(const std::string& text, double& v) {
  bool found = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::strchr(" \t\r\n", text[i])) ++i;
    const std::size_t b = i;
    while (i < text.size() && !std::strchr(" \t\r\n", text[i])) ++i;
    if (b == i) break;
    const std::string tok = text.substr(b, i - b);
    char* end = nullptr;
    const double d = std::strtod(tok.c_str(), &end);
    if (end && *end == '\0' && std::isfinite(d)) {
      v = d;
      found = true;
    }
  }
  return found;
}

const char* link_name(int link) { return link == 1 ? "gnss" : "ctd"; }

}  // namespace

std::string json_escape(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Bytes off the wire need not be UTF-8: each stands for itself.
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          o += b;
        } else {
          o += static_cast<char>(c);
        }
    }
  }
  return o;
}

JsonLine::JsonLine(sim::Nanos t, const char* event) {
  char b[48];
  std::snprintf(b, sizeof b, "{\"t\": %llu.%09llu", static_cast<unsigned long long>(t / sim::kSec),
                static_cast<unsigned long long>(t % sim::kSec));
  s_ = b;
  event_ = event;
  str("event", event);
}

void JsonLine::key(const char* k) {
  s_ += ", \"";
  s_ += k;
  s_ += "\": ";
}

JsonLine& JsonLine::str(const char* k, const std::string& v) {
  key(k);
  s_ += "\"" + json_escape(v) + "\"";
  return *this;
}

JsonLine& JsonLine::num(const char* k, double v) {
  key(k);
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  s_ += b;
  return *this;
}

JsonLine& JsonLine::integer(const char* k, long long v) {
  key(k);
  s_ += std::to_string(v);
  return *this;
}

JsonLine& JsonLine::boolean(const char* k, bool v) {
  key(k);
  s_ += v ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::strings(const char* k, const std::vector<std::string>& v) {
  key(k);
  s_ += "[";
  for (std::size_t i = 0; i < v.size(); ++i) s_ += (i ? ", \"" : "\"") + json_escape(v[i]) + "\"";
  s_ += "]";
  return *this;
}

JsonLine& JsonLine::null(const char* k) {
  key(k);
  s_ += "null";
  return *this;
}

std::string RunWatch::open(const std::string& path) {
  if (path.empty()) return {};
  std::string err;
  out_ = wires::open_output(path, &err);
  if (!out_) return "cannot write event log " + err.substr(std::string("cannot write ").size());
  path_ = path;
  return {};
}

void RunWatch::emit(const JsonLine& line) {
  if (out_) {
    const std::string t = line.text();
    std::fwrite(t.data(), 1, t.size(), out_);
  }
  if (on_emit) on_emit(line);
}

std::string RunWatch::close() {
  if (!out_) return {};
  const std::string why = wires::close_file(out_);
  out_ = nullptr;
  return why;
}

void RunWatch::console_line(const std::string& raw, sim::Nanos t) {
  // The firmware ends some lines with CR LF and starts others with CR.
  std::string line = raw;
  while (!line.empty() && line.back() == '\r') line.pop_back();
  while (!line.empty() && line.front() == '\r') line.erase(0, 1);

  if (line.empty()) return;
  const bool echo_failed_before = echo_failed_;
  echo_failed_ = false;
  if (starts_with(line, "Start state machine cycle: ")) {
    ++cycles;
    if (first_cycle_) {
      // The mission always starts in the platform state; its entry prints nothing.
      first_cycle_ = false;
      state = "InitPlatform";
      emit(JsonLine(t, "state_entry").str("state", "InitPlatform"));
    }
    return;
  }
  // "Running Recovery doStateEntry()", "RecoveryState running doStateExit()"
  static const std::string entry_end = " doStateEntry()", exit_end = "State running doStateExit()";
  if (starts_with(line, "Running ") && ends_with(line, entry_end)) {
    state = line.substr(8, line.size() - 8 - entry_end.size());
    emit(JsonLine(t, "state_entry").str("state", state));
    return;
  }
  if (ends_with(line, exit_end) && line.find(' ') == line.size() - exit_end.size() + 5) {
    emit(JsonLine(t, "state_exit").str("state", line.substr(0, line.size() - exit_end.size())));
    return;
  }
  if (starts_with(line, "Before mcuRTC set time: ")) {
    clock_old_ = line.substr(std::strlen("Before mcuRTC set time: "));
    return;
  }
  if (starts_with(line, "After mcuRTC set time: ")) {
    clock_set = true;
    emit(JsonLine(t, "clock_set").str("old", clock_old_).str("new", line.substr(std::strlen("After mcuRTC set time: "))));
    return;
  }
  if (starts_with(line, "InitPlatform action: openLogFiles")) log_opening = true;
  // "Directory created: /2021Mar05T142230 ... Directory changed to: ...  File opened MXQ001.000 ..."
  for (const auto& [word, field] : {std::pair<const char*, std::string*>{"Directory created: ", &log_dir},
                                    std::pair<const char*, std::string*>{"File opened ", &log_file}}) {
    const auto at = line.find(word);
    // The config file's open says the same words.
    if (at == std::string::npos || line.find("readConfigFile") != std::string::npos) continue;
    const auto b = at + std::strlen(word);
    *field = line.substr(b, line.find(' ', b) - b);
  }
  if (line == "Closed file" || starts_with(line, "**ERROR: opening log files")) log_made = true;

  // A record's echo follows the writer's own words on the same line. The
  // writer reports a failed write before the echo, and a failed change of
  // directory, open or close instead of it.
  const auto rec = line.find("$stmch\t");
  if (rec != std::string::npos) {
    const std::string text = line.substr(rec);
    ++records_echoed;
    JsonLine j(t, "log_record");
    j.str("record", text);
    if (pending_write_error_ >= 0) {
      ++records_failed;
      j.boolean("written", false).integer("fresult", pending_write_error_);
      echo_failed_ = true;
    } else {
      ++records_written;
      j.boolean("written", true).integer("fresult", 0);
    }
    pending_write_error_ = -1;
    emit(j);
    return;
  }
  if (starts_with(line, "CTD sim msg: ")) return;
  if (line.find("SBE41cp") != std::string::npos) {
    double p = 0;
    if (logging() && last_number(line, p)) emit(JsonLine(t, "ctd_sample").num("pressure_dbar", p));
    return;
  }
  // The writer's error may follow its own fragments on the same line.
  const auto error_at = line.find("**ERROR");
  if (error_at != std::string::npos) {
    line.erase(0, error_at);
    echo_failed_ = echo_failed_before;
    const int rc = return_code(line);
    if (line.find("couldn't write eng comment") != std::string::npos) {
      pending_write_error_ = rc;
    } else if (line.find("Couldn't log state") != std::string::npos && !echo_failed_) {
      // In place of the echo: the record never reached the file.
      ++records_failed;
      emit(JsonLine(t, "log_record").null("record").boolean("written", false).integer("fresult", rc));
    }
    echo_failed_ = false;
    if (line.find("f_mkdir dir: ") != std::string::npos) {
      const auto b = line.find("f_mkdir dir: ") + std::strlen("f_mkdir dir: ");
      mkdir_failed_dir = line.substr(b, line.find("  ", b) - b);
      mkdir_result = rc;
    }
    JsonLine j(t, "card_error");
    j.str("message", line);
    if (rc >= 0) j.integer("fresult", rc);
    emit(j);
    return;
  }
  if (starts_with(line, "**Error")) emit(JsonLine(t, "error").str("message", line));
}

void RunWatch::wire_char(int link, bool to_far, std::uint8_t c, sim::Nanos t) {
  if (link < 1 || link > 2) return;
  std::string& buf = to_far ? wires_[link].to_far : wires_[link].from_far;
  // GNSS sentences end in CR LF; the CTD ends a command with CR and a reply
  // with its "S>" prompt.
  bool done = false;
  if (link == 1) {
    done = c == '\n';
  } else if (to_far) {
    done = c == '\r';
  } else {
    done = c == '>' && !buf.empty() && buf.back() == 'S';
  }
  if (buf.size() < 4096) buf.push_back(static_cast<char>(c));
  if (!done) return;
  wire_line(link, to_far, buf, t);
  buf.clear();
}

void RunWatch::wire_line(int link, bool to_far, const std::string& text, sim::Nanos t) {
  const std::string kind = std::string(link_name(link)) + (to_far ? "_request" : "_reply");
  JsonLine j(t, kind.c_str());
  j.str("line", trim(text));
  emit(j);
}

}  // namespace floatsim
