// The GNSS link under arbitrary bytes from the receiver: the UART model's
// far end feeds the host HAL and the firmware's receive path, the line
// request and the InitPlatform state's time check, which sets the clock.
//
// Input: byte 0 = milliseconds after the first query at which the junk
// starts (bit 0 also puts a framing error on its first character); byte 1
// splits the rest into junk sent on its own (phase 1) and junk sent right
// ahead of a true answer (phase 2, line feeds taken out).
//
// Properties (a failure prints why and traps):
// - a delivered reply sets the clock exactly when it is well formed (an
//   independent reading of the rule: "$PUBX,04,", the checksum, a real
//   UTC instant), and the RTC then holds the reply's date and time;
// - a true answer right behind junk without a line feed is the reply
//   delivered, and it sets the clock;
// - nothing is written past a buffer (AddressSanitizer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "InitPlatformState.h"
#include "sim/core/mcu.h"
#include "sim/instruments/nmea.h"
#include "sim/periph/rtc_model.h"
#include "sim/periph/uart_model.h"
#include "stm32h7xx_hal.h"

namespace {

using sim::kMs;
using sim::Nanos;

[[noreturn]] void fail(const std::string& why, const std::string& reply) {
  std::fprintf(stderr, "gnss fuzz: %s\nreply (%zu bytes): ", why.c_str(), reply.size());
  for (unsigned char c : reply) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool num(const std::string& s, size_t at, size_t n, int& v) {
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

struct Utc {
  int year, month, day, hour, minute, second;
};

// The receiver's time answer as this system takes it, read independently.
bool wellFormed(const std::string& r, Utc& t) {
  if (r.compare(0, 9, "$PUBX,04,") != 0) return false;
  const size_t star = r.find('*');
  if (star == std::string::npos || star + 3 > r.size()) return false;
  unsigned sum = 0;
  for (size_t i = 1; i < star; ++i) {
    if (r[i] < 0x20 || r[i] > 0x7E) return false;  // a sentence is printable text
    sum ^= static_cast<unsigned char>(r[i]);
  }
  const int hi = hex(r[star + 1]), lo = hex(r[star + 2]);
  if (hi < 0 || lo < 0 || static_cast<unsigned>(hi * 16 + lo) != sum) return false;
  const std::string end = r.substr(star + 3);
  if (end != "" && end != "\n" && end != "\r\n") return false;
  int cs, yy;
  if (!num(r, 9, 2, t.hour) || !num(r, 11, 2, t.minute) || !num(r, 13, 2, t.second) || r[15] != '.' ||
      !num(r, 16, 2, cs) || r[18] != ',' || !num(r, 19, 2, t.day) || !num(r, 21, 2, t.month) ||
      !num(r, 23, 2, yy) || r.size() < 26 || r[25] != ',')
    return false;
  t.year = 2000 + yy;
  if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  const sim::nmea::Civil back = sim::nmea::civil_from_unix(sim::nmea::days_from_civil(t.year, t.month, t.day) * 86400);
  return back.year == t.year && back.month == t.month && back.day == t.day;
}

// One main cycle of the state, its console checked. Returns the reply the
// cycle delivered (empty when none) and whether it set the clock.
struct Cycle {
  bool delivered = false;
  bool setClock = false;
  std::string reply;
};

Cycle runCycle(InitPlatformState& s) {
  static const std::string head = "gps1.getTime msg: ";
  static const std::string refused = "\n**Error: invalid GNSS time reply, requesting again\n";
  static const std::string before = "\nBefore mcuRTC set time: ";
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  s.doStateActions();
  std::cout.rdbuf(old);
  sim::mcu().advance_by(10 * kMs);
  Cycle c;
  const std::string o = out.str();
  if (o.empty()) return c;
  if (o.compare(0, head.size(), head) != 0) fail("unexpected console: " + o, "");
  c.delivered = true;
  std::string echo;
  if (o.size() >= head.size() + refused.size() && o.compare(o.size() - refused.size(), refused.size(), refused) == 0) {
    echo = o.substr(head.size(), o.size() - head.size() - refused.size());
  } else {
    const size_t b = o.rfind(before);
    if (b == std::string::npos || b < head.size()) fail("neither refused nor set: " + o, "");
    echo = o.substr(head.size(), b - head.size());
    c.setClock = true;
  }
  // The judge reads the line as it was received, zero bytes and all: the
  // console shows it only up to its first zero byte.
  const volatile uint8_t* line = GPS1::linkMsgBuffer();
  for (size_t i = 0; i < 128; ++i) {
    c.reply.push_back(static_cast<char>(line[i]));
    if (line[i] == '\n') break;
  }
  if (c.reply.back() != '\n') c.reply.erase(c.reply.find_last_not_of('\0') + 1);
  if (echo != c.reply.substr(0, c.reply.find('\0'))) fail("the console echo is not the line received: " + echo, c.reply);
  if (std::getenv("GNSS_FUZZ_TRACE")) std::fprintf(stderr, "reply at %llu ms: %s (%s)\n", static_cast<unsigned long long>(sim::mcu().now() / kMs), c.reply.c_str(), c.setClock ? "set" : "refused");
  if (c.reply.size() > 128) fail("reply longer than the line buffer", c.reply);
  Utc t{};
  const bool ok = wellFormed(c.reply, t);
  if (ok != c.setClock) fail(c.setClock ? "clock set from a reply that is not well formed" : "well-formed reply refused", c.reply);
  if (c.setClock) {
    const sim::Calendar rtc = sim::rtc().now();
    if (rtc.year != t.year % 100 || rtc.month != t.month || rtc.date != t.day || rtc.hours != t.hour ||
        rtc.minutes != t.minute || rtc.seconds != t.second)
      fail("the RTC does not hold the reply's time", c.reply);
  }
  return c;
}

// Cycles until the far end is quiet and then some, or a reply set the clock.
Cycle cyclesUntilQuiet(InitPlatformState& s, Nanos extra) {
  Cycle last;
  Nanos quietSince = sim::mcu().now();
  for (int n = 0; n < 20000; ++n) {
    const Cycle c = runCycle(s);
    if (c.delivered) last = c;
    if (c.setClock) return c;
    if (sim::uart(1).next_change() != sim::kNever) quietSince = sim::mcu().now();
    else if (sim::mcu().now() - quietSince >= extra) return last;
  }
  fail("the far end never went quiet", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::mcu().set_deadline(sim::kNever);
  HAL_Init();
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  gps1.initGPS_UART();
  std::cout.rdbuf(old);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2048) return 0;
  const Nanos offset = (data[0] >> 1) * kMs;
  const bool framing = data[0] & 1;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t split = rest.size() * data[1] / 256;
  const std::string junk1 = rest.substr(0, split);
  std::string junk2;
  for (char ch : rest.substr(split))
    if (ch != '\n') junk2 += ch;

  // The states' own words outside the checked cycles go nowhere.
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  InitPlatformState first("InitPlatform", -1);
  InitPlatformState second("InitPlatform", -1);
  InitPlatformState* s1 = &first;
  InitPlatformState* s2 = &second;

  // Phase 1: junk after the query.
  runCycle(*s1);
  if (framing) sim::uart(1).inject_errors(sim::kRxFraming, 1);
  sim::uart(1).inject_at(sim::mcu().now() + offset, junk1);
  Cycle c = cyclesUntilQuiet(*s1, 100 * kMs);
  // Two line feeds complete any request still waiting (the first may only
  // end a line being skipped); a delivery just before them leaves the link
  // idle, and the next cycle asks again: another round answers that.
  for (int round = 0; round < 3 && !c.setClock; ++round) {
    sim::uart(1).inject("\n\n");
    bool delivered = false;
    for (int n = 0; n < 50 && !delivered; ++n) {
      const Cycle d = runCycle(*s1);
      delivered = d.delivered;
      if (d.setClock) c = d;
    }
    if (delivered && sim::uart(1).next_change() == sim::kNever) break;
  }
  // A clock set early leaves the rest of the junk on the wire: it is not
  // the junk phase 2 puts ahead of its answer.
  for (int n = 0; n < 100000 && sim::uart(1).next_change() != sim::kNever; ++n) sim::mcu().advance_by(kMs);
  sim::mcu().advance_by(10 * kMs);

  // Phase 2: a true answer right behind junk without a line feed.
  runCycle(*s2);  // the query
  const std::string answer = sim::nmea::sentence("PUBX,04,235958.00,290224,0.00,2302,18,0,0.000,21");
  sim::uart(1).inject(junk2 + answer);
  const Cycle a = cyclesUntilQuiet(*s2, 50 * kMs);
  if (!a.setClock || a.reply != answer) fail("the true answer behind junk was not taken", a.reply);
  sim::mcu().advance_by(10 * kMs);

  std::cout.rdbuf(old);
  return 0;
}
