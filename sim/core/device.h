// The board's devices: every model of the simulated board (the core, each
// register block, each peripheral model, the instruments at the far ends of
// the links, the host layer's own state) registers once, where the board's
// instance of it is built, with a name, one reset entry point and its state
// described field by field, in the manner of QEMU's VMState. Whatever walks
// the whole board (a power cycle, a test's comparison, a save and restore)
// walks this registry and knows no model by name.
//
// A model describes itself with a member
//
//   void describe(sim::FieldList& f) { f("present", present_); f("state", state_); ... }
//
// listing every field of its state once, and resets with a member
//
//   void reset(const sim::Reset& r);
//
// The board's instance is built and registered at start-up (kStartDevices
// in start_order.h), so that it is on the board from power-on, whoever asks
// for it first:
//
//   __attribute__((init_priority(kStartDevices))) const Device sd_card("SD card", sdcard());
//
// A struct held in a field describes itself the same way, so that a
// comparison reads it field by field (padding is never compared). What the
// bench keeps around the board (a halt handler, a debugger attached, taps on
// the wires) is not the board's state and is not described.
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sim {

// A power cycle of the whole board happens in three phases, each walking
// every device in the order they registered:
enum class ResetPhase {
  power_off,  // the old power is still on: the old time is still now
  reset,      // each device back at its reset values, touching nothing else
  start,      // time has restarted and every device is at reset: drive lines and
              // pins, put back what the start-up code puts back
};

// The kind of power cycle: what a backup supply or the card slot keeps.
struct PowerCycle {
  // A backup supply keeps the backup domain (calendar, prescalers, RTC clock
  // selection); the calendar stops while nothing clocks it.
  bool keep_backup_domain = false;
  // The card stays in the slot with its medium and faults, unpowered.
  bool keep_card = false;
};

struct Reset {
  ResetPhase phase = ResetPhase::reset;
  PowerCycle kind;
};

class FieldList;

// How one type of field is printed, saved and put back.
struct FieldKind {
  void (*print)(const void* field, std::ostream& out);
  std::any (*save)(const void* field);
  void (*load)(void* field, const std::any& saved);
};

struct Field {
  const char* name;
  void* at;
  std::size_t size;
  const FieldKind* kind;
};

template <class T>
const FieldKind& field_kind();

// The fields of one device, or of one struct held in a field.
class FieldList {
 public:
  template <class T>
  void operator()(const char* name, T& field) {
    fields_.push_back(Field{name, const_cast<void*>(static_cast<const volatile void*>(&field)), sizeof(T),
                            &field_kind<T>()});
  }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

namespace field_detail {

template <class T, class = void>
struct Described : std::false_type {};
template <class T>
struct Described<T, std::void_t<decltype(std::declval<T&>().describe(std::declval<FieldList&>()))>>
    : std::true_type {};

template <class T>
struct IsSequence : std::false_type {};
template <class E, class A>
struct IsSequence<std::vector<E, A>> : std::true_type {};
template <class E, class A>
struct IsSequence<std::deque<E, A>> : std::true_type {};
template <class E, class C, class A>
struct IsSequence<std::set<E, C, A>> : std::true_type {};
template <class E, class C, class A>
struct IsSequence<std::multiset<E, C, A>> : std::true_type {};
template <class E, std::size_t N>
struct IsSequence<std::array<E, N>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

template <class T>
struct IsFunction : std::false_type {};
template <class S>
struct IsFunction<std::function<S>> : std::true_type {};

template <class T>
void print(const T& v, std::ostream& o);

inline void print_bytes(const void* p, std::size_t n, std::ostream& o) {
  // Whole words where the block is made of them (register blocks): the
  // changed ones by their offset.
  const auto* b = static_cast<const unsigned char*>(p);
  o << '{';
  const char* sep = "";
  if (n % 4 == 0) {
    for (std::size_t i = 0; i < n; i += 4) {
      std::uint32_t w;
      std::memcpy(&w, b + i, 4);
      if (w == 0) continue;
      o << sep << "+0x" << std::hex << i << "=0x" << w << std::dec;
      sep = " ";
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) o << sep << int(b[i]), sep = ",";
  }
  o << '}';
}

template <class T>
void print(const T& v, std::ostream& o) {
  using V = std::remove_cv_t<T>;
  if constexpr (Described<V>::value) {
    FieldList inner;
    const_cast<V&>(v).describe(inner);
    o << '{';
    const char* sep = "";
    for (const Field& f : inner.fields()) {
      o << sep << f.name << '=';
      f.kind->print(f.at, o);
      sep = " ";
    }
    o << '}';
  } else if constexpr (std::is_same_v<V, bool>) {
    o << (v ? "true" : "false");
  } else if constexpr (std::is_same_v<V, char> || std::is_same_v<V, signed char> ||
                       std::is_same_v<V, unsigned char>) {
    o << int(v);
  } else if constexpr (std::is_same_v<V, unsigned __int128>) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0x%016llx%016llx", static_cast<unsigned long long>(v >> 64),
                  static_cast<unsigned long long>(v));
    o << buf;
  } else if constexpr (std::is_floating_point_v<V>) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
    o << buf;
  } else if constexpr (std::is_arithmetic_v<V>) {
    o << v;
  } else if constexpr (std::is_enum_v<V>) {
    o << static_cast<long long>(v);
  } else if constexpr (std::is_pointer_v<V>) {
    if (v == nullptr) o << "null";
    else o << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(v) << std::dec;
  } else if constexpr (std::is_array_v<V>) {
    o << '[';
    for (std::size_t i = 0; i < std::extent_v<V>; ++i) {
      if (i) o << ' ';
      print(v[i], o);
    }
    o << ']';
  } else if constexpr (std::is_same_v<V, std::string>) {
    o << '"';
    for (unsigned char c : v) {
      if (c == '"' || c == '\\') o << '\\' << c;
      else if (c >= 0x20 && c < 0x7F) o << c;
      else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        o << buf;
      }
    }
    o << '"';
  } else if constexpr (IsSequence<V>::value) {
    o << '[' << v.size() << ':';
    for (const auto& e : v) {
      o << ' ';
      print(e, o);
    }
    o << ']';
  } else if constexpr (IsOptional<V>::value) {
    if (v) print(*v, o);
    else o << "none";
  } else if constexpr (IsFunction<V>::value) {
    o << (v ? "set" : "empty");
  } else {
    // A plain block of words (the chip's register blocks): compared as its
    // bytes, which holds only where no byte is padding.
    static_assert(std::has_unique_object_representations_v<V>,
                  "describe this struct field by field: it has padding or no plain value");
    print_bytes(const_cast<const void*>(static_cast<const volatile void*>(&v)), sizeof v, o);
  }
}

// Arrays are saved as std::array, which std::any can hold.
template <class T>
std::any save(const void* p) {
  if constexpr (std::is_array_v<T>) {
    using E = std::remove_cv_t<std::remove_extent_t<T>>;
    std::array<E, std::extent_v<T>> copy;
    const auto& a = *static_cast<const T*>(p);
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = a[i];
    return copy;
  } else {
    return std::remove_cv_t<T>(*static_cast<const T*>(p));
  }
}

template <class T>
void load(void* p, const std::any& saved) {
  if constexpr (std::is_array_v<T>) {
    using E = std::remove_cv_t<std::remove_extent_t<T>>;
    const auto& copy = std::any_cast<const std::array<E, std::extent_v<T>>&>(saved);
    auto& a = *static_cast<T*>(p);
    for (std::size_t i = 0; i < copy.size(); ++i) a[i] = copy[i];
  } else {
    *static_cast<T*>(p) = std::any_cast<const std::remove_cv_t<T>&>(saved);
  }
}

template <class T>
void print_at(const void* p, std::ostream& o) {
  print(*static_cast<const T*>(p), o);
}

}  // namespace field_detail

template <class T>
const FieldKind& field_kind() {
  static const FieldKind kind{field_detail::print_at<T>, field_detail::save<T>, field_detail::load<T>};
  return kind;
}

// A device's fields as they stood at one moment: their values to put back,
// and their text to compare and show.
struct DeviceState {
  std::uint64_t id = 0;
  std::string device;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  std::vector<std::any> values;
};

struct BoardState {
  std::vector<DeviceState> devices;
};

// The fields that differ between two states of the board, one line each:
// "device.field: before -> after". A device in one state and not the other
// is one line too. Empty when the two are alike.
std::vector<std::string> differences(const BoardState& before, const BoardState& after);

class Devices {
 public:
  using Describe = std::function<void(FieldList&)>;
  using ResetFn = std::function<void(const Reset&)>;

  // Returns the device's id for remove().
  std::uint64_t add(std::string name, const Describe& describe, ResetFn reset);
  void remove(std::uint64_t id);

  // Every device through the three phases of a power cycle.
  void power_cycle(const PowerCycle& kind);

  BoardState save() const;
  // Puts back every field of each device of the state that is still
  // registered. What a pointer or a handle points to is not part of it.
  void restore(const BoardState& state);

  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::uint64_t id;
    std::string name;
    std::vector<Field> fields;
    ResetFn reset;
  };
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

// The board's one registry, built on first use (by the first device).
Devices& devices();

// One device on the board, registered for as long as this lives.
class Device {
 public:
  Device(std::string name, const Devices::Describe& describe, Devices::ResetFn reset)
      : id_(devices().add(std::move(name), describe, std::move(reset))) {}
  // A model with describe(FieldList&) and reset(const Reset&) members.
  template <class Model>
  Device(std::string name, Model& model)
      : Device(
            std::move(name), [&model](FieldList& f) { model.describe(f); },
            [&model](const Reset& r) { model.reset(r); }) {}
  ~Device() { devices().remove(id_); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace sim
