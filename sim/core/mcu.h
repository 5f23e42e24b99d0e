// The simulated microcontroller core: one virtual clock, a queue of timed
// events, the interrupt controller and the SysTick timer.
//
// Nothing here runs on its own. Virtual time moves only when the firmware
// waits (the host HAL calls wait_for_interrupt() or advance_to()), or when a
// test advances it. Interrupt handlers run on the caller's stack, in priority
// order, exactly where the hardware would have taken them: at a wait, or at
// once when an enable or pend makes them take-able.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class FieldList;
struct Reset;

using Nanos = std::uint64_t;
constexpr Nanos kNs = 1;
constexpr Nanos kUs = 1000;
constexpr Nanos kMs = 1000 * kUs;
constexpr Nanos kSec = 1000 * kMs;
constexpr Nanos kNever = ~Nanos{0};

// Thrown out of a wait when the run's deadline is reached and no other
// deadline handler was installed. Tests catch it around firmware code.
struct RunEnded {
  Nanos at;
};

class Mcu {
 public:
  static constexpr int kFirstIrq = -16;  // exception numbers as CMSIS counts them
  static constexpr int kNumIrqs = 160;   // device interrupt lines modelled
  static constexpr int kPrioBits = 4;    // implemented priority bits

  using Handler = void (*)();
  using Callback = std::function<void()>;

  Mcu();

  // --- virtual clock and events ---
  Nanos now() const { return now_; }
  // Schedules cb at absolute time t (>= now). Events at the same time run in
  // the order they were scheduled. Returns an id for cancel().
  std::uint64_t schedule_at(Nanos t, Callback cb);
  std::uint64_t schedule_in(Nanos dt, Callback cb) { return schedule_at(now_ + dt, std::move(cb)); }
  void cancel(std::uint64_t id);

  // --- the CPU's view: sleeping and being interrupted ---
  // WFI: returns once at least one interrupt handler has run. Advances time to
  // the next event as often as needed. Ends the run at the deadline.
  // Inline for the case that makes up nearly every wait of a run: thread
  // mode, and the next tick due before anything else.
  void wait_for_interrupt() {
    if (depth_ == 0 && next_systick_ < tick_bound_) {
      now_ = next_systick_;
      next_systick_ += systick_period_;
      ++ticks_direct_;
      depth_ = 1;  // active_[0] holds the tick's number whenever nothing is active
      tick_vector_();
      depth_ = 0;
      if (tick_bound_ == 0) take_pending();  // what the handler made pending
    } else {
      wait_slowly();
    }
  }
  // Lets time pass up to t, running every event and interrupt on the way, as
  // if the CPU slept in thread mode (used by tests and instrument models).
  void advance_to(Nanos t);
  void advance_by(Nanos dt) { advance_to(now_ + dt); }

  // --- interrupt controller ---
  void set_vector(int irq, Handler h);
  Handler vector(int irq) const { return vectors_[idx(irq)]; }
  void set_priority_grouping(std::uint32_t prigroup);  // PRIGROUP field, 0..7
  std::uint32_t priority_grouping() const { return prigroup_; }
  void set_priority(int irq, std::uint32_t preempt, std::uint32_t sub);
  void set_raw_priority(int irq, std::uint32_t prio4);  // 0..15 as stored
  std::uint32_t raw_priority(int irq) const { return prio_[idx(irq)]; }
  std::uint32_t preempt_priority(int irq) const;
  void enable_irq(int irq);
  void disable_irq(int irq);
  bool irq_enabled(int irq) const { return irq < 0 || enabled_[idx(irq)]; }
  void set_pending(int irq);
  void clear_pending(int irq);
  bool is_pending(int irq) const { return pending_[idx(irq)]; }
  bool in_handler() const { return depth_ != 0; }
  int active_irq() const { return depth_ == 0 ? 0 : active_[depth_ - 1]; }
  std::uint64_t handled_count(int irq) const {
    return handled_[idx(irq)] + (irq == -1 ? ticks_direct_ : 0);
  }
  // Runs every pending interrupt that may pre-empt now, as the core does the
  // moment a peripheral raises one (used after a register write enables it).
  void take_pending_now() { take_pending(); }
  // Global interrupt mask (PRIMASK).
  void set_primask(bool masked);
  bool primask() const { return primask_; }

  // --- SysTick ---
  // Starts the timer with the given period; 0 stops it.
  void systick_start(Nanos period);
  bool systick_running() const { return systick_period_ != 0; }
  Nanos systick_period() const { return systick_period_; }

  // --- run control ---
  // At time t the run ends: fn is called and must not return (it throws or
  // exits). Without fn, RunEnded is thrown.
  void set_deadline(Nanos t, std::function<void()> fn = {});
  Nanos deadline() const { return deadline_; }
  // A condition the real chip would hang or lock up in: say why and stop.
  [[noreturn]] void halt(const std::string& why);
  void set_halt_handler(std::function<void(const std::string&)> fn) { halt_fn_ = std::move(fn); }

  std::uint64_t events_run() const { return events_run_; }

  // Back door, not the firmware's: the core as at power-on. Time restarts at
  // 0, every event, interrupt setting, the SysTick and the run's deadline are
  // gone, and the vector table is empty until the start-up code puts it back.
  // The halt handler belongs to whoever runs the board and stays.
  void power_on_reset();

  // The core as one of the board's devices (sim/core/device.h).
  void describe(FieldList& f);
  void reset(const Reset& r);

 private:
  // A heap entry stays small and plain, so that keeping the heap in order
  // moves no callbacks; each callback waits in a slot until its time.
  struct Event {
    Nanos t;
    std::uint64_t seq;
    std::uint32_t slot;
    void describe(FieldList& f);
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.t != b.t ? a.t > b.t : a.seq > b.seq;
    }
  };

  static int idx(int irq) { return irq - kFirstIrq; }
  static constexpr int kSysTickSlot = -1 - kFirstIrq;
  void wait_slowly();
  // Takes the tick due next: time moves to it and the handler runs, nested in
  // whatever is active. The caller has checked that it may.
  void take_tick();
  // Whether the next tick comes before every other event and the deadline,
  // with nothing pending, nothing masked and a vector to take it: kept in
  // tick_bound_ by every change to those, so a wait checks one compare. Zero
  // whenever an interrupt is pending.
  void rebound();
  void push_event(Nanos t, std::uint64_t seq, std::uint32_t slot);
  Event pop_event();
  std::uint32_t preempt_of(std::uint32_t prio4) const;
  std::uint32_t current_level() const;  // 256 in thread mode
  // Runs every take-able pending interrupt; true when at least one ran.
  bool take_pending();
  // Runs the events due at exactly the next event time; false when none.
  bool step_events(Nanos limit);
  Nanos next_event_time() const;
  [[noreturn]] void reach_deadline();

  // What the direct tick reads and writes, together at the front.
  Nanos now_ = 0;
  Nanos next_systick_ = kNever;
  Nanos systick_period_ = 0;
  Nanos tick_bound_ = 0;  // the next tick may be taken directly when before it
  std::uint64_t ticks_direct_ = 0;  // ticks taken directly, counted apart from handled_
  Handler tick_vector_ = nullptr;   // vectors_'s SysTick entry
  int depth_ = 0;

  std::uint64_t seq_ = 0;
  std::vector<Event> queue_;  // a heap: the earliest at the front
  std::vector<Callback> callbacks_;
  std::vector<std::uint32_t> free_slots_;
  std::vector<std::uint64_t> cancelled_;

  static constexpr int kSlots = kNumIrqs - kFirstIrq;
  Handler vectors_[kSlots] = {};
  std::uint8_t prio_[kSlots] = {};
  bool enabled_[kSlots] = {};
  bool pending_[kSlots] = {};
  std::uint64_t handled_[kSlots] = {};
  std::vector<int> pending_list_;  // few at a time: scanned instead of every slot
  // Handlers nest only at strictly higher pre-emption levels, of which there
  // are 1 << kPrioBits. The entry at depth_ holds -1 (SysTick) whenever no
  // handler runs at that depth, so the direct tick need not write it.
  int active_[1 << kPrioBits] = {-1};
  std::uint32_t prigroup_ = 0;
  bool primask_ = false;

  Nanos deadline_ = kNever;
  std::function<void()> deadline_fn_;
  std::function<void(const std::string&)> halt_fn_;
  std::uint64_t events_run_ = 0;
};

// The board's one microcontroller. Built first of all (see start_order.h),
// ahead of the host start-up and every firmware static constructor; inline
// because the simulation asks for it on every tick.
extern Mcu the_mcu;
inline Mcu& mcu() { return the_mcu; }

}  // namespace sim
