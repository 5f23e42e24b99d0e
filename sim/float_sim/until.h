// float-sim's --until CONDITION: the run ends as soon as the condition holds,
// on virtual time, with status 0; a run whose --duration passes first ends
// with kStatusUnmet. The condition is judged from the run's events (the same
// ones --events writes) and console lines, so it holds at the same virtual
// instant on every machine.
#pragma once

#include <cstdint>
#include <memory>
#include <regex>
#include <string>

namespace floatsim {

constexpr int kStatusUnmet = 4;

struct Until {
  enum class Kind { none, clock_set, state, records, event, console };
  Kind kind = Kind::none;
  std::string word;           // the state or the event's name
  std::uint64_t number = 0;   // records
  std::shared_ptr<std::regex> pattern;  // console
  std::string text;           // as given
};

// "clock-set", "state=Recovery", "records=2", "event=card_error",
// "console=REGEX". Returns an error text, empty when fine.
std::string parse_until(const std::string& text, Until& out);
// The --help lines.
std::string until_usage();

// Whether an event (its name and its JSON line) meets the condition;
// records_written is the count of records written so far.
bool until_met_by_event(const Until& u, const std::string& event, const std::string& json,
                        std::uint64_t records_written);
// Whether a console line meets it (its carriage returns left out).
bool until_met_by_console(const Until& u, const std::string& line);

}  // namespace floatsim
