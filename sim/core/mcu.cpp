#include "mcu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "device.h"
#include "start_order.h"

namespace sim {

__attribute__((init_priority(kStartChip))) Mcu the_mcu;
__attribute__((init_priority(kStartChip))) const Device the_mcu_device("core", the_mcu);

Mcu::Mcu() = default;

void Mcu::power_on_reset() {
  auto halt_fn = std::move(halt_fn_);
  *this = Mcu();
  halt_fn_ = std::move(halt_fn);
}

void Mcu::reset(const Reset& r) {
  if (r.phase == ResetPhase::reset) power_on_reset();
}

// The halt handler is the bench's, not the core's.
void Mcu::describe(FieldList& f) {
  f("now", now_);
  f("next_systick", next_systick_);
  f("systick_period", systick_period_);
  f("tick_bound", tick_bound_);
  f("ticks_direct", ticks_direct_);
  f("tick_vector", tick_vector_);
  f("depth", depth_);
  f("seq", seq_);
  f("queue", queue_);
  f("callbacks", callbacks_);
  f("free_slots", free_slots_);
  f("cancelled", cancelled_);
  f("vectors", vectors_);
  f("prio", prio_);
  f("enabled", enabled_);
  f("pending", pending_);
  f("handled", handled_);
  f("pending_list", pending_list_);
  f("active", active_);
  f("prigroup", prigroup_);
  f("primask", primask_);
  f("deadline", deadline_);
  f("deadline_fn", deadline_fn_);
  f("events_run", events_run_);
}

void Mcu::Event::describe(FieldList& f) {
  f("t", t);
  f("seq", seq);
  f("slot", slot);
}

void Mcu::rebound() {
  if (!pending_list_.empty() || primask_ || !tick_vector_) {
    tick_bound_ = 0;
    return;
  }
  Nanos b = deadline_ == kNever ? kNever : deadline_ + 1;  // a tick at the deadline is still taken
  if (!queue_.empty()) b = std::min(b, queue_.front().t);
  tick_bound_ = b;
}

// The heap's sifts by hand, with the moving entry held aside rather than
// written and read back at once.
void Mcu::push_event(Nanos t, std::uint64_t seq, std::uint32_t slot) {
  const Event e{t, seq, slot};
  std::size_t i = queue_.size();
  queue_.emplace_back();
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!Later{}(queue_[parent], e)) break;
    queue_[i] = queue_[parent];
    i = parent;
  }
  queue_[i] = e;
}

Mcu::Event Mcu::pop_event() {
  const Event top = queue_.front();
  const Event last = queue_.back();
  queue_.pop_back();
  const std::size_t n = queue_.size();
  if (n == 0) return top;
  std::size_t i = 0;
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && Later{}(queue_[child], queue_[child + 1])) ++child;
    if (!Later{}(last, queue_[child])) break;
    queue_[i] = queue_[child];
    i = child;
  }
  queue_[i] = last;
  return top;
}

std::uint64_t Mcu::schedule_at(Nanos t, Callback cb) {
  if (t < now_) t = now_;
  const std::uint64_t id = ++seq_;
  std::uint32_t slot;
  if (free_slots_.empty()) {
    slot = static_cast<std::uint32_t>(callbacks_.size());
    callbacks_.push_back(std::move(cb));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    callbacks_[slot].swap(cb);  // the slot was emptied when its event ran
  }
  push_event(t, id, slot);
  tick_bound_ = std::min(tick_bound_, t);
  return id;
}

void Mcu::cancel(std::uint64_t id) { cancelled_.push_back(id); }

Nanos Mcu::next_event_time() const {
  Nanos t = next_systick_;
  if (!queue_.empty()) t = std::min(t, queue_.front().t);
  return t;
}

bool Mcu::step_events(Nanos limit) {
  const Nanos t = next_event_time();
  if (t == kNever || t > limit) return false;
  now_ = t;
  if (next_systick_ == t) {
    next_systick_ += systick_period_;
    set_pending(-1);
  }
  while (!queue_.empty() && queue_.front().t == t) {
    const Event ev = pop_event();
    // Out of its slot before it runs: what it schedules may take the slot.
    const Callback fn = std::move(callbacks_[ev.slot]);
    free_slots_.push_back(ev.slot);
    rebound();
    auto c = std::find(cancelled_.begin(), cancelled_.end(), ev.seq);
    if (c != cancelled_.end()) {
      cancelled_.erase(c);
      continue;
    }
    ++events_run_;
    fn();
  }
  return true;
}

void Mcu::reach_deadline() {
  now_ = deadline_;
  const Nanos at = deadline_;
  deadline_ = kNever;  // a handler that waits again must not loop here
  rebound();
  if (deadline_fn_) deadline_fn_();
  throw RunEnded{at};
}

void Mcu::take_tick() {
  now_ = next_systick_;
  next_systick_ += systick_period_;
  ++ticks_direct_;
  active_[depth_++] = -1;
  tick_vector_();
  --depth_;
  if (!pending_list_.empty()) take_pending();
}

void Mcu::wait_slowly() {
  if (!pending_list_.empty() && take_pending()) return;
  for (;;) {
    // A tick with nothing else due, taken directly; in a handler only when it
    // pre-empts.
    if (next_systick_ < tick_bound_ && preempt_of(prio_[kSysTickSlot]) < current_level()) {
      take_tick();
      return;
    }
    const Nanos t = next_event_time();
    if (t == kNever && deadline_ == kNever)
      halt("the processor sleeps with no interrupt that could ever wake it");
    if (t > deadline_) reach_deadline();
    step_events(t);
    if (!pending_list_.empty() && take_pending()) return;
  }
}

void Mcu::advance_to(Nanos t) {
  take_pending();
  if (t > deadline_) {
    while (step_events(deadline_)) take_pending();
    reach_deadline();
  }
  while (step_events(t))
    if (!pending_list_.empty()) take_pending();
  if (t > now_) now_ = t;
}

void Mcu::set_vector(int irq, Handler h) {
  vectors_[idx(irq)] = h;
  if (irq == -1) tick_vector_ = h;
  rebound();
}

void Mcu::set_priority_grouping(std::uint32_t prigroup) { prigroup_ = prigroup & 7u; }

std::uint32_t Mcu::preempt_of(std::uint32_t prio4) const {
  // PRIGROUP splits the 8-bit priority field at bit (prigroup); only the top
  // kPrioBits bits exist, so the sub-priority gets whatever falls below.
  const int preempt_bits = std::min<int>(kPrioBits, 7 - static_cast<int>(prigroup_));
  const int sub_bits = kPrioBits - preempt_bits;
  return prio4 >> sub_bits;
}

void Mcu::set_priority(int irq, std::uint32_t preempt, std::uint32_t sub) {
  const int preempt_bits = std::min<int>(kPrioBits, 7 - static_cast<int>(prigroup_));
  const int sub_bits = kPrioBits - preempt_bits;
  const std::uint32_t p = ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) |
                          (sub & ((1u << sub_bits) - 1u));
  prio_[idx(irq)] = static_cast<std::uint8_t>(p);
}

void Mcu::set_raw_priority(int irq, std::uint32_t prio4) {
  prio_[idx(irq)] = static_cast<std::uint8_t>(prio4 & 0xF);
}

std::uint32_t Mcu::preempt_priority(int irq) const { return preempt_of(prio_[idx(irq)]); }

std::uint32_t Mcu::current_level() const {
  if (depth_ == 0) return 256;
  return preempt_of(prio_[idx(active_[depth_ - 1])]);
}

void Mcu::enable_irq(int irq) {
  if (irq < 0) return;
  enabled_[idx(irq)] = true;
  take_pending();
}

void Mcu::disable_irq(int irq) {
  if (irq >= 0) enabled_[idx(irq)] = false;
}

void Mcu::set_pending(int irq) {
  if (!pending_[idx(irq)]) {
    pending_[idx(irq)] = true;
    pending_list_.push_back(irq);
    tick_bound_ = 0;
  }
}

void Mcu::clear_pending(int irq) {
  if (pending_[idx(irq)]) {
    pending_[idx(irq)] = false;
    pending_list_.erase(std::find(pending_list_.begin(), pending_list_.end(), irq));
    rebound();
  }
}

void Mcu::set_primask(bool masked) {
  primask_ = masked;
  rebound();
  if (!masked) take_pending();
}

bool Mcu::take_pending() {
  bool any = false;
  while (!pending_list_.empty() && !primask_) {
    const std::uint32_t level = current_level();
    int best = 0;
    std::uint32_t best_prio = 256;
    bool found = false;
    for (int irq : pending_list_) {
      const int i = idx(irq);
      if (!irq_enabled(irq)) continue;
      if (preempt_of(prio_[i]) >= level) continue;
      // Lowest priority value wins; on a tie the lower exception number.
      if (!found || prio_[i] < best_prio || (prio_[i] == best_prio && irq < best)) {
        best = irq;
        best_prio = prio_[i];
        found = true;
      }
    }
    if (!found) break;
    clear_pending(best);
    Handler h = vectors_[idx(best)];
    if (!h) halt("interrupt " + std::to_string(best) + " taken with no vector");
    active_[depth_++] = best;
    ++handled_[idx(best)];
    h();
    active_[--depth_] = -1;
    any = true;
  }
  return any;
}

void Mcu::systick_start(Nanos period) {
  systick_period_ = period;
  next_systick_ = period ? now_ + period : kNever;
}

void Mcu::set_deadline(Nanos t, std::function<void()> fn) {
  deadline_ = t;
  deadline_fn_ = std::move(fn);
  rebound();
}

void Mcu::halt(const std::string& why) {
  std::cout.flush();
  if (halt_fn_) halt_fn_(why);
  std::fprintf(stderr, "simulation halted at %.6f s: %s\n", static_cast<double>(now_) / 1e9,
               why.c_str());
  std::fflush(stderr);
  std::_Exit(70);
}

}  // namespace sim
