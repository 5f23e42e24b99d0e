#include "timed_events.h"

#include "options.h"

namespace floatsim {

std::string parse_timed_event(const std::string& spec, TimedEvent& e) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos) return "--at needs TIME:EVENT, e.g. --at 5m:card-out (got '" + spec + "')";
  const std::string time = spec.substr(0, colon);
  if (!parse_duration(time, e.at) || e.at == sim::kNever)
    return "--at " + spec + ": '" + time + "' is not a time such as 500ms, 90s, 10m, 2h or 1d";
  e.spec = spec;
  const std::string err = parse_fault(spec.substr(colon + 1), Fault::kLive, e.fault);
  return err.empty() ? err : "--at " + spec + ": " + err;
}

std::string timed_events_usage() {
  return "  --at TIME:EVENT          at that simulated time (as --duration), make it happen;\n"
         "                           repeatable. EVENT is one of:\n" +
         fault_events_usage() +
         "                           e.g. --at 5m:card-out --at 6m:card-in --at 30s:gnss-errors=framing,20\n";
}

void schedule_timed_events(const std::vector<TimedEvent>& events, const FaultContext& ctx,
                           const std::function<void(const TimedEvent&)>& fired) {
  for (const TimedEvent& e : events) {
    sim::mcu().schedule_at(e.at, [e, ctx, fired] {
      if (fired) fired(e);
      apply_fault(e.fault, ctx);
    });
  }
}

}  // namespace floatsim
