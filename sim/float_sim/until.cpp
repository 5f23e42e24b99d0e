#include "until.h"

#include <cctype>

#include "event_log.h"

namespace floatsim {

std::string parse_until(const std::string& t, Until& u) {
  u = Until{};
  u.text = t;
  const auto eq = t.find('=');
  const std::string name = t.substr(0, eq);
  const std::string v = eq == std::string::npos ? std::string() : t.substr(eq + 1);
  const std::string accepted =
      "; give clock-set, state=NAME, records=N, event=TYPE or console=REGEX";
  if (t == "clock-set") {
    u.kind = Until::Kind::clock_set;
    return {};
  }
  if (eq == std::string::npos) return "--until '" + t + "' is not a condition" + accepted;
  if (name == "state" || name == "event") {
    if (v.empty()) return "--until " + name + "= needs a name" + accepted;
    u.kind = name == "state" ? Until::Kind::state : Until::Kind::event;
    u.word = v;
    return {};
  }
  if (name == "records") {
    bool digits = !v.empty() && v.size() <= 18;
    for (char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits || std::stoull(v) == 0) return "--until records='" + v + "' is not a count of records (1 or more)";
    u.kind = Until::Kind::records;
    u.number = std::stoull(v);
    return {};
  }
  if (name == "console") {
    try {
      u.pattern = std::make_shared<std::regex>(v, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return "--until console='" + v + "' is not a regular expression: " + e.what();
    }
    u.kind = Until::Kind::console;
    return {};
  }
  return "--until '" + t + "' is not a condition" + accepted;
}

std::string until_usage() {
  return "  --until CONDITION        end the run as soon as CONDITION holds (status 0); when --duration\n"
         "                           passes first, status 4. CONDITION is one of:\n"
         "                             clock-set                the float has set its clock\n"
         "                             state=NAME               the float enters state NAME (InitPlatform,\n"
         "                                                      Recovery)\n"
         "                             records=N                N log records written to the card\n"
         "                             event=TYPE               an event of that type (as in --events:\n"
         "                                                      card_error, ctd_sample, gnss_reply, ...)\n"
         "                             console=REGEX            a console line matches REGEX (ECMAScript)\n";
}

bool until_met_by_event(const Until& u, const std::string& event, const std::string& json,
                        std::uint64_t records_written) {
  switch (u.kind) {
    case Until::Kind::clock_set: return event == "clock_set";
    case Until::Kind::state:
      return event == "state_entry" && json.find("\"state\": \"" + json_escape(u.word) + "\"") != std::string::npos;
    case Until::Kind::records: return event == "log_record" && records_written >= u.number;
    case Until::Kind::event: return event == u.word;
    default: return false;
  }
}

bool until_met_by_console(const Until& u, const std::string& line) {
  if (u.kind != Until::Kind::console || !u.pattern) return false;
  // Matched as a file or a pipe shows it: the firmware's carriage returns
  // (some lines hold several) left out.
  std::string l;
  for (char c : line)
    if (c != '\r' && c != '\n') l += c;
  return std::regex_search(l, *u.pattern);
}

}  // namespace floatsim
