#include "event_log.h"

#include <algorithm>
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

namespace {

// What a line of the firmware says, as the table below knows it.
enum class Says {
  kCycle,         // the main cycle's line
  kEntry,         // a state's entry: the state's name
  kExit,          // a state's exit: the state's name, one word
  kAction,        // a state's action begins: the action
  kOpeningLog,    // InitPlatform's action that makes the log directory and file
  kTimeReply,     // the receiver's time reply as the firmware took it
  kPositionReply, // the receiver's position reply as the firmware took it
  kDirCreated,    // the log directory: its path
  kFileOpened,    // the log file: its name
  kLogClosed,     // the log file made and closed
  kRecordEcho,    // a record echoed after it was written
  kCtdCycle,      // one of Recovery's CTD cycles (exchange or sample) done
  kCtdSample,     // a CTD sample: its pressure
  kWriteError,    // a record's write failed; its echo follows
  kNotLogged,     // a state's record failed (the echo, if any, came first)
  kCardError,     // another error of a card or file operation
  kError,         // an error of a state or instrument
  kNothing,       // known, and no event
};

// The firmware's words, the one place they are written down. A line is
// split at the firmware's progress separator " ... " into its fragments;
// each fragment (spaces trimmed) that starts with `lead` and ends with
// `tail` says what the entry says, with the text between as its value. An
// entry marked `rest` takes the rest of the line whole, separators and all
// (a record, a receiver's reply, an error's text). The first entry that
// matches wins. `who` names the state, or for errors the operation
// that printed it (the firmware's own class and function names).
struct FirmwareWords {
  const char* lead;
  const char* tail;
  Says says;
  const char* who;
  bool rest;
};

constexpr FirmwareWords kFirmwareWords[] = {
    {"Start state machine cycle: ", "", Says::kCycle, nullptr, false},
    {"Running ", " doStateEntry()", Says::kEntry, nullptr, false},
    {"", "State running doStateExit()", Says::kExit, nullptr, false},
    {"InitPlatform action: ", "openLogFiles", Says::kOpeningLog, "InitPlatform", false},
    {"InitPlatform action: ", "", Says::kAction, "InitPlatform", false},
    {"Recovery next action: moving to ", "", Says::kAction, "Recovery", false},
    {"Recovery action: ", "", Says::kAction, "Recovery", false},
    {"gps1.getTime msg: ", "", Says::kTimeReply, nullptr, true},
    {"Recovery state gps1.getPosition msg: ", "", Says::kPositionReply, nullptr, true},
    {"Directory created: ", "", Says::kDirCreated, nullptr, false},
    {"File opened ", "", Says::kFileOpened, nullptr, false},
    {"Closed file", "", Says::kLogClosed, nullptr, false},
    {"$stmch\t", "", Says::kRecordEcho, nullptr, true},
    {"CTD sim msg:", "", Says::kCtdCycle, nullptr, false},
    // The configuration file's lines are the user's words, never the firmware's.
    {"configFile line: ", "", Says::kNothing, nullptr, true},
    {"S> \r SBE41cp \r", "", Says::kCtdSample, nullptr, false},
    {"**ERROR: in writeLineEng couldn't write eng comment", "", Says::kWriteError, "Logger.writeLineEng", true},
    {"**ERROR: : Couldn't log state entry", "", Says::kNotLogged, "StateBase.StdStateEntry", true},
    {"**ERROR: : Couldn't log state exit", "", Says::kNotLogged, "StateBase.StdStateExit", true},
    {"**ERROR: opening log files", "", Says::kCardError, "InitPlatform.openLogFiles", true},
    {"**ERROR: reading config file", "", Says::kCardError, "InitPlatform.readConfigFile", true},
    {"**ERROR: in writeLineEng ", "", Says::kCardError, "Logger.writeLineEng", true},
    // writeLineEng's change of directory reports itself as openFiles'.
    {"**ERROR: in openFiles ", "", Says::kCardError, "Logger.openFiles", true},
    {"**ERROR: openFiles ", "", Says::kCardError, "Logger.openFiles", true},
    {"**ERROR: Couldn't log eng column names", "", Says::kCardError, "Logger.logEngColNames", true},
    {"**ERROR: Couldn't link FATFS Driver", "", Says::kCardError, "Logger.initFatFs", true},
    {"**ERROR: Couldn't mount file system", "", Says::kCardError, "Logger.initFatFs", true},
    {"**ERROR: in readConfigFile ", "", Says::kCardError, "Logger.readConfigFile", true},
    {"Error reading config file", "", Says::kCardError, "Logger.readConfigFile", true},
    {"**ERROR: in closeFiles ", "", Says::kCardError, "Logger.closeFiles", true},
    {"**ERROR: in cdProfilesDir ", "", Says::kCardError, "Logger.cdProfilesDir", true},
    {"**ERROR: in formatDrive", "", Says::kCardError, "Logger.formatDrive", true},
    {"**ERROR", "", Says::kCardError, nullptr, true},
    {"**Error: invalid GNSS time reply", "", Says::kError, "InitPlatform.synchTime", true},
    {"**Error: invalid GNSS position reply", "", Says::kError, "Recovery.getPosition", true},
    {"**Error: Should never get to InitPlatform", "", Says::kError, "InitPlatform.doStateActions", true},
    {"**Error: InitPlatform ", "", Says::kError, "InitPlatform.doStateActions", true},
    {"**Error: Recovery ", "", Says::kError, "Recovery.doStateActions", true},
    {"Error in HAL_RTC_SetDate", "", Says::kError, "mcuRealTimeClock.setTime", true},
    {"Error_Handler();", "", Says::kError, "mcuRealTimeClock.setTime", true},
    {"**Error", "", Says::kError, nullptr, true},
};

const char* const kSeparator = " ... ";

// The entry that `text` (trimmed) matches, and the text between lead and tail.
const FirmwareWords* match(const std::string& text, std::string& value) {
  for (const FirmwareWords& w : kFirmwareWords) {
    const std::size_t lead = std::strlen(w.lead), tail = std::strlen(w.tail);
    if (text.size() < lead + tail || !starts_with(text, w.lead) || !ends_with(text, w.tail)) continue;
    value = trim(text.substr(lead, text.size() - lead - tail));
    return &w;
  }
  return nullptr;
}

// The entry that takes the rest of the line, when the fragment at `text`
// starts one.
const FirmwareWords* match_rest(const std::string& text) {
  for (const FirmwareWords& w : kFirmwareWords)
    if (w.rest && *w.tail == '\0' && starts_with(text, w.lead)) return &w;
  return nullptr;
}

}  // namespace

void RunWatch::console_line(const std::string& raw, sim::Nanos t) {
  // The firmware ends some lines with CR LF and starts others with CR.
  std::string line = raw;
  while (!line.empty() && line.back() == '\r') line.pop_back();
  while (!line.empty() && line.front() == '\r') line.erase(0, 1);
  if (line.empty()) return;
  // A failed record's "Couldn't log" comes on the line after its echo.
  const bool prior_echo_failed = echo_failed_;
  echo_failed_ = false;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    const std::string from_here = line.substr(at);
    const std::size_t sep = line.find(kSeparator, at);
    if (sep == std::string::npos || match_rest(from_here)) {
      firmware_text(from_here, prior_echo_failed, t);
      break;
    }
    firmware_text(line.substr(at, sep - at), prior_echo_failed, t);
    at = sep + std::strlen(kSeparator);
  }
}

void RunWatch::firmware_text(const std::string& raw, bool prior_echo_failed, sim::Nanos t) {
  const std::string text = trim(raw);
  std::string value;
  const FirmwareWords* w = match(text, value);
  if (!w) return;
  switch (w->says) {
    case Says::kCycle:
      ++cycles;
      if (first_cycle_) {
        // The mission always starts in the platform state; its entry prints nothing.
        first_cycle_ = false;
        state = "InitPlatform";
        emit(JsonLine(t, "state_entry").str("state", "InitPlatform"));
      }
      return;
    case Says::kEntry:
      state = value;
      emit(JsonLine(t, "state_entry").str("state", state));
      return;
    case Says::kExit:
      if (value.empty() || value.find(' ') != std::string::npos) return;
      emit(JsonLine(t, "state_exit").str("state", value));
      return;
    case Says::kOpeningLog:
      log_opening = true;
      emit(JsonLine(t, "state_action").str("state", w->who).str("action", w->tail));
      return;
    case Says::kAction:
      emit(JsonLine(t, "state_action").str("state", w->who).str("action", value));
      return;
    case Says::kTimeReply:
      emit(JsonLine(t, "gnss_time").str("line", value));
      return;
    case Says::kPositionReply:
      emit(JsonLine(t, "gnss_position").str("line", value));
      return;
    case Says::kDirCreated:
      log_dir = value.substr(0, value.find(' '));
      return;
    case Says::kFileOpened:
      log_file = value.substr(0, value.find(' '));
      return;
    case Says::kLogClosed:
      log_made = true;
      return;
    case Says::kRecordEcho: {
      // The writer reports a failed write before the echo, and a failed
      // change of directory, open or close instead of it.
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
    case Says::kCtdCycle:
      if (logging()) emit(JsonLine(t, "ctd_cycle"));
      return;
    case Says::kCtdSample: {
      if (!logging()) return;
      double p = 0;
      JsonLine j(t, "ctd_sample");
      if (last_number(value, p)) j.num("pressure_dbar", p);
      else j.null("pressure_dbar");
      emit(j);
      return;
    }
    case Says::kWriteError:
    case Says::kNotLogged:
    case Says::kCardError: {
      const int rc = return_code(text);
      if (w->says == Says::kWriteError) {
        pending_write_error_ = rc;
      } else if (w->says == Says::kNotLogged && !prior_echo_failed) {
        // In place of the echo: the record never reached the file.
        ++records_failed;
        emit(JsonLine(t, "log_record").null("record").boolean("written", false).integer("fresult", rc));
      }
      if (std::strcmp(w->who ? w->who : "", "InitPlatform.openLogFiles") == 0) log_made = true;
      static const std::string mkdir_words = "f_mkdir dir: ";
      const auto mk = text.find(mkdir_words);
      if (w->says == Says::kCardError && mk != std::string::npos) {
        const auto b = mk + mkdir_words.size();
        mkdir_failed_dir = text.substr(b, text.find("  ", b) - b);
        mkdir_result = rc;
      }
      JsonLine j(t, "card_error");
      j.str("message", text);
      if (w->who) j.str("operation", w->who);
      else j.null("operation");
      if (rc >= 0) j.integer("fresult", rc);
      emit(j);
      return;
    }
    case Says::kError: {
      JsonLine j(t, "error");
      j.str("message", text);
      if (w->who) j.str("operation", w->who);
      else j.null("operation");
      emit(j);
      return;
    }
    case Says::kNothing:
      return;
  }
}

namespace {

std::string calendar_text(const sim::Calendar& c, std::uint32_t subseconds, std::uint32_t sync_prediv) {
  // The sub-second counter counts down from the synchronous prescaler.
  const unsigned ms = static_cast<unsigned>(
      (static_cast<std::uint64_t>(sync_prediv - std::min(subseconds, sync_prediv)) * 1000) / (sync_prediv + 1));
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03u", 2000 + c.year, c.month, c.date, c.hours,
                c.minutes, c.seconds, ms);
  return b;
}

}  // namespace

void RunWatch::rtc_set(const sim::Calendar& before, std::uint32_t subseconds_before, bool time,
                       const sim::Calendar& after, std::uint32_t subseconds_after, std::uint32_t sync_prediv,
                       sim::Nanos t) {
  if (clock_old_.empty()) clock_old_ = calendar_text(before, subseconds_before, sync_prediv);
  if (!time) return;
  clock_set = true;
  emit(JsonLine(t, "clock_set").str("old", clock_old_).str("new", calendar_text(after, subseconds_after, sync_prediv)));
  clock_old_.clear();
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
