#include "rtc_model.h"

#include "sim/core/start_order.h"

namespace sim {

RtcModel& rtc() {
  static RtcModel model = [] {
    RtcModel m;
    m.backup_reset();  // the backup domain powers up reset
    return m;
  }();
  return model;
}

namespace {
__attribute__((init_priority(kStartDevices))) const Device rtc_device("RTC", rtc());
}

int rtc_days_in_month(int year2, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && year2 % 4 == 0) return 29;
  return days[month - 1];
}

namespace {

bool valid_date(const Calendar& c) {
  return c.year <= 99 && c.month >= 1 && c.month <= 12 && c.date >= 1 &&
         c.date <= rtc_days_in_month(c.year, c.month);
}

// Moves the calendar on by whole seconds. A date the calendar cannot hold (the
// firmware writes what it is given) keeps its date fields; only the time of
// day runs on, which is as far as the model commits to for such a state.
Calendar add_seconds(Calendar c, std::uint64_t secs) {
  if (secs == 0) return c;
  std::uint64_t tod = std::uint64_t(c.hours) * 3600 + c.minutes * 60u + c.seconds + secs;
  std::uint64_t days = tod / 86400;
  tod %= 86400;
  c.hours = static_cast<std::uint8_t>(tod / 3600);
  c.minutes = static_cast<std::uint8_t>(tod / 60 % 60);
  c.seconds = static_cast<std::uint8_t>(tod % 60);
  if (days == 0 || !valid_date(c)) return c;
  if (c.weekday >= 1 && c.weekday <= 7)
    c.weekday = static_cast<std::uint8_t>((c.weekday - 1 + days % 7) % 7 + 1);
  // Whole four-year blocks first so long runs cost nothing.
  const std::uint64_t block = 4 * 365 + 1;
  while (days >= block) {
    // A block from any date lands on the same date four years on, except
    // 29 February, which the day-by-day path below handles.
    if (c.month == 2 && c.date == 29) break;
    c.year = static_cast<std::uint8_t>((c.year + 4) % 100);
    days -= block;
  }
  while (days > 0) {
    const int dim = rtc_days_in_month(c.year, c.month);
    const std::uint64_t left = static_cast<std::uint64_t>(dim - c.date);
    if (days <= left) {
      c.date = static_cast<std::uint8_t>(c.date + days);
      days = 0;
    } else {
      days -= left + 1;
      c.date = 1;
      if (++c.month > 12) {
        c.month = 1;
        c.year = static_cast<std::uint8_t>((c.year + 1) % 100);
      }
    }
  }
  return c;
}

}  // namespace

void RtcModel::sync() {
  const Nanos now = mcu().now();
  cycles_ += static_cast<unsigned __int128>(now - t_ref_) * hz_;
  t_ref_ = now;
}

void RtcModel::set_clock_hz(std::uint64_t hz) {
  sync();
  hz_ = hz;
}

void RtcModel::rebase() {
  t_ref_ = mcu().now();
  cycles_ = 0;
  latched_ = false;
}

std::uint64_t RtcModel::ck_spre_ticks() const {
  const unsigned __int128 acc =
      cycles_ + static_cast<unsigned __int128>(mcu().now() - t_ref_) * hz_;
  const std::uint64_t osc = static_cast<std::uint64_t>(acc / 1'000'000'000u);
  const std::uint64_t apre = osc / (async_ + 1);
  return apre;
}

Calendar RtcModel::now(std::uint32_t* subseconds) {
  const std::uint64_t apre = ck_spre_ticks();
  if (subseconds) *subseconds = sync_ - static_cast<std::uint32_t>(apre % (sync_ + 1));
  return add_seconds(base_, apre / (sync_ + 1));
}

void RtcModel::program(std::uint32_t async_div, std::uint32_t sync_div, bool hour12) {
  base_ = now();
  async_ = async_div & 0x7F;
  sync_ = sync_div & 0x7FFF;
  hour12_ = hour12;
  initialised_ = true;
  rebase();
}

Calendar RtcModel::read_time(std::uint32_t* subseconds) {
  latch_ = now(subseconds);
  latched_ = true;
  return latch_;
}

Calendar RtcModel::read_date() {
  if (latched_) {
    latched_ = false;
    return latch_;
  }
  return now();
}

void RtcModel::set_time(std::uint8_t h, std::uint8_t m, std::uint8_t s) {
  std::uint32_t ss = 0;
  const Calendar before = now(&ss);
  Calendar c = before;
  c.hours = h;
  c.minutes = m;
  c.seconds = s;
  base_ = c;
  rebase();
  if (on_set) on_set(before, ss, true);
}

void RtcModel::set_date(std::uint8_t year, std::uint8_t month, std::uint8_t date,
                        std::uint8_t weekday) {
  // Setting the date leaves the running second's phase alone.
  std::uint32_t ss = 0;
  const Calendar before = now(&ss);
  Calendar c = before;
  const std::uint64_t apre = ck_spre_ticks();
  const unsigned __int128 keep_cycles = static_cast<unsigned __int128>(apre % (sync_ + 1)) *
                                        (async_ + 1) * 1'000'000'000u;
  c.year = year;
  c.month = month;
  c.date = date;
  c.weekday = weekday;
  base_ = c;
  rebase();
  cycles_ = keep_cycles;
  if (on_set) on_set(before, ss, false);
}

void RtcModel::reset(const Reset& r) {
  switch (r.phase) {
    case ResetPhase::power_off:
      base_ = now();
      hz_ = 0;
      break;
    case ResetPhase::reset:
      break;
    case ResetPhase::start:  // time is 0 again
      hz_ = 0;
      if (r.kind.keep_backup_domain) rebase();
      else backup_reset();
      break;
  }
}

void RtcModel::describe(FieldList& f) {
  f("hz", hz_);
  f("t_ref", t_ref_);
  f("cycles", cycles_);
  f("async", async_);
  f("sync", sync_);
  f("hour12", hour12_);
  f("initialised", initialised_);
  f("base", base_);
  f("latched", latched_);
  f("latch", latch_);
}

void RtcModel::backup_reset() {
  base_ = Calendar{};
  base_.weekday = 6;  // 1 January 2000 was a Saturday
  async_ = 127;
  sync_ = 255;
  hour12_ = false;
  initialised_ = false;
  rebase();
}

}  // namespace sim
