/*
 * Implements the registry: one Devices, built on first call, keeps each device's id, name, field
 * pointers and reset function. describe runs once, at add; save, restore and differences then use
 * the recorded pointers. power_cycle walks every device through the three phases; save keeps each
 * field's text and copied value.
 */
#include "device.h"

#include <algorithm>
#include <sstream>

namespace sim {

Devices& devices() {
  static Devices d;
  return d;
}

// The recorded addresses must stay valid while registered. Ids start at 1 and are never reused.
std::uint64_t Devices::add(std::string name, const Describe& describe, ResetFn reset) {
  FieldList fields;
  describe(fields);
  entries_.push_back(Entry{next_id_, std::move(name), fields.fields(), std::move(reset)});
  return next_id_++;
}

void Devices::remove(std::uint64_t id) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
                 entries_.end());
}

void Devices::power_cycle(const PowerCycle& kind) {
  for (ResetPhase phase : {ResetPhase::power_off, ResetPhase::reset, ResetPhase::start}) {
    // A reset may register or remove a device: walk a copy of the ids.
    std::vector<std::uint64_t> ids;
    for (const Entry& e : entries_) ids.push_back(e.id);
    for (std::uint64_t id : ids) {
      // A device removed during the phase is skipped; one added joins at the next phase.
      auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
      if (it != entries_.end()) it->reset(Reset{phase, kind});
    }
  }
}

BoardState Devices::save() const {
  BoardState s;
  for (const Entry& e : entries_) {
    DeviceState d;
    d.id = e.id;
    d.device = e.name;
    for (const Field& f : e.fields) {
      std::ostringstream text;
      f.kind->print(f.at, text);
      d.names.push_back(f.name);
      d.texts.push_back(text.str());
      d.values.push_back(f.kind->save(f.at));
    }
    s.devices.push_back(std::move(d));
  }
  return s;
}

void Devices::restore(const BoardState& state) {
  for (const DeviceState& d : state.devices) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&d](const Entry& e) { return e.id == d.id; });
    // Unregistered devices are skipped; fields pair by position, up to the shorter list.
    if (it == entries_.end()) continue;
    for (std::size_t i = 0; i < it->fields.size() && i < d.values.size(); ++i)
      it->fields[i].kind->load(it->fields[i].at, d.values[i]);
  }
}

std::vector<std::string> Devices::names() const {
  std::vector<std::string> n;
  for (const Entry& e : entries_) n.push_back(e.name);
  return n;
}

namespace {

// Long texts (the core's tables, a link's sent text) shown from a little
// before where the two part.
std::string shown(const std::string& text, std::size_t from) {
  // Longer texts show 120 characters from from, with ... at each cut end: 300 characters from 100
  // show ... + characters 100 to 219 + ....
  constexpr std::size_t kShown = 120;
  if (text.size() <= kShown) return text;
  const std::string head = from == 0 ? "" : "...";
  const std::string tail = from + kShown < text.size() ? "..." : "";
  return head + text.substr(from, kShown) + tail;
}

const DeviceState* find(const BoardState& s, std::uint64_t id) {
  for (const DeviceState& d : s.devices)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace

std::vector<std::string> differences(const BoardState& before, const BoardState& after) {
  std::vector<std::string> out;
  for (const DeviceState& b : before.devices) {
    const DeviceState* a = find(after, b.id);
    if (!a) {
      out.push_back(b.device + ": gone");
      continue;
    }
    for (std::size_t i = 0; i < b.texts.size() && i < a->texts.size(); ++i)
      if (b.texts[i] != a->texts[i]) {
        const std::string& x = b.texts[i];
        const std::string& y = a->texts[i];
        // Index of the first differing character within the common length.
        const std::size_t part = static_cast<std::size_t>(
            std::mismatch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), y.size())), y.begin())
                .first -
            x.begin());
        // The window opens 40 characters earlier: a difference at 200 shows from 160, one at 10
        // from the start.
        const std::size_t from = part < 40 ? 0 : part - 40;
        out.push_back(b.device + "." + b.names[i] + ": " + shown(x, std::min(from, x.size())) + " -> " +
                      shown(y, std::min(from, y.size())));
      }
  }
  // Devices only in after are listed as new.
  for (const DeviceState& a : after.devices)
    if (!find(before, a.id)) out.push_back(a.device + ": new");
  return out;
}

}  // namespace sim
