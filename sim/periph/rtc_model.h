// The calendar RTC in the backup domain: a two-digit-year calendar clocked
// from its selected oscillator through the asynchronous and synchronous
// prescalers, with the sub-second down-counter. Time is derived from the
// virtual clock on demand, so it costs nothing while nobody reads it.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/core/device.h"
#include "sim/core/mcu.h"

namespace sim {

struct Calendar {
  std::uint8_t year = 0;   // two digits, 0..99
  std::uint8_t month = 1;
  std::uint8_t date = 1;
  std::uint8_t weekday = 1;  // 1 = Monday
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
  void describe(FieldList& f) {
    f("year", year);
    f("month", month);
    f("date", date);
    f("weekday", weekday);
    f("hours", hours);
    f("minutes", minutes);
    f("seconds", seconds);
  }
};

class RtcModel {
 public:
  // The clock that feeds the RTC, as the clock controller sets it: 0 Hz while
  // stopped (no source selected, oscillator off or RTC disabled).
  void set_clock_hz(std::uint64_t hz);
  std::uint64_t clock_hz() const { return hz_; }
  bool counting() const { return hz_ != 0; }

  // Prescalers as programmed in initialisation mode; leaving it restarts the
  // prescaler chain, dropping the fraction of the running second.
  void program(std::uint32_t async_div, std::uint32_t sync_div, bool hour12);
  std::uint32_t async_prediv() const { return async_; }
  std::uint32_t sync_prediv() const { return sync_; }
  bool initialised() const { return initialised_; }

  // Reads as the firmware does: read_time() latches the date too, and the
  // following read_date() returns the latched date (the shadow registers).
  Calendar read_time(std::uint32_t* subseconds);
  Calendar read_date();
  void set_time(std::uint8_t h, std::uint8_t m, std::uint8_t s);
  void set_date(std::uint8_t year, std::uint8_t month, std::uint8_t date, std::uint8_t weekday);
  // Sees each write of the calendar, after it, with the calendar as it
  // stood before (the simulator's event log); the firmware never sees it.
  std::function<void(const Calendar& before, std::uint32_t subseconds_before, bool time)> on_set;

  // Backup-domain reset: 1 January 2000, 00:00:00, Saturday, prescalers reset.
  void backup_reset();

  // Board power cycle: the calendar stops where the old time left it, and
  // once the virtual clock has restarted nothing clocks it until the
  // firmware starts an oscillator again. Without a backup supply the backup
  // domain is reset.
  void reset(const Reset& r);
  void describe(FieldList& f);

  // --- test back door ---
  Calendar now(std::uint32_t* subseconds = nullptr);
  void force(const Calendar& c) { base_ = c; rebase(); }

 private:
  void sync();  // accumulate the oscillator cycles up to now
  void rebase();
  std::uint64_t ck_spre_ticks() const;  // whole seconds since base

  std::uint64_t hz_ = 0;
  Nanos t_ref_ = 0;
  unsigned __int128 cycles_ = 0;   // oscillator cycles since base
  std::uint32_t async_ = 127;
  std::uint32_t sync_ = 255;
  bool hour12_ = false;
  bool initialised_ = false;
  Calendar base_;
  bool latched_ = false;
  Calendar latch_;
};

RtcModel& rtc();

// Days in a month of the RTC's two-digit calendar (leap years every fourth).
int rtc_days_in_month(int year2, int month);

}  // namespace sim
