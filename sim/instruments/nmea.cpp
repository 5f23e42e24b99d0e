/*
 * Builds and checks NMEA sentences and does the calendar and GPS-week arithmetic for the receiver
 * models. checksum feeds both sentence, which frames a body, and valid, which unframes and checks
 * one. The date functions convert between civil dates and days or seconds since 1970 by counting
 * 400-year eras from a March-based year. utc_week_time, leap_seconds and unix_from_civil build on
 * days_from_civil, and nmea_lat and nmea_lon share one rounding helper.
 */
#include "nmea.h"

#include <cmath>
#include <cstdio>

namespace sim::nmea {

std::uint8_t checksum(std::string_view body) {
  // Takes a whole sentence or a bare body alike. Example: "PUBX,04" XORs to 0x37.
  if (!body.empty() && body.front() == '$') body.remove_prefix(1);
  const auto star = body.find('*');
  if (star != std::string_view::npos) body = body.substr(0, star);
  std::uint8_t x = 0;
  for (char c : body) x = static_cast<std::uint8_t>(x ^ static_cast<std::uint8_t>(c));
  return x;
}

std::string sentence(std::string_view body) {
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", checksum(body));
  std::string s;
  // One byte for '$' plus five for '*', two hex digits and CR LF.
  s.reserve(body.size() + 6);
  s += '$';
  s += body;
  s += tail;
  return s;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool valid(std::string_view text, std::string* body_out) {
  // At most one line end is taken off, either CR LF or a lone LF.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  else if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Four is the shortest frame, "$*HH" with an empty body.
  if (text.size() < 4 || text.front() != '$') return false;
  const auto star = text.rfind('*');
  // The last '*' must have exactly two characters after it, so nothing trails the checksum.
  if (star == std::string_view::npos || star + 3 != text.size()) return false;
  const int hi = hex_digit(text[star + 1]);
  const int lo = hex_digit(text[star + 2]);
  // Hex digits in either case are accepted.
  if (hi < 0 || lo < 0) return false;
  const std::string_view body = text.substr(1, star - 1);
  if (checksum(body) != hi * 16 + lo) return false;
  if (body_out) *body_out = std::string(body);
  return true;
}

std::int64_t days_from_civil(int y, int m, int d) {
  // Counting from 1 March keeps the leap day at the end of the year.
  y -= m <= 2 ? 1 : 0;
  // Floor division into 400-year eras of 146097 days, also for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year: (153*m + 2)/5 sums the month lengths from March.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, so 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

Civil civil_from_unix(std::int64_t t) {
  // Floor split into days and seconds of the day. Example: t = -1 gives day -1 and 86399 seconds,
  // the last second before 1970.
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // The inverse of days_from_civil, shifted back to a March-based count.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs % 3600 / 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

std::int64_t unix_from_civil(const Civil& c) {
  return days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

WeekTime utc_week_time(std::int64_t unix_seconds, double fraction) {
  const std::int64_t gps_epoch = days_from_civil(1980, 1, 6) * 86400;
  const std::int64_t s = unix_seconds - gps_epoch;
  WeekTime w;
  // No leap seconds are added; the count runs in UTC seconds, 604800 to a week.
  w.week = s / 604800;
  w.tow = static_cast<double>(s % 604800) + fraction;
  return w;
}

int leap_seconds(std::int64_t t) {
  // Dates from which GPS time runs ahead of UTC by the given count.
  static const struct {
    int y, m, d, n;
  } table[] = {{1981, 7, 1, 1},  {1982, 7, 1, 2},  {1983, 7, 1, 3},  {1985, 7, 1, 4},
               {1988, 1, 1, 5},  {1990, 1, 1, 6},  {1991, 1, 1, 7},  {1992, 7, 1, 8},
               {1993, 7, 1, 9},  {1994, 7, 1, 10}, {1996, 1, 1, 11}, {1997, 7, 1, 12},
               {1999, 1, 1, 13}, {2006, 1, 1, 14}, {2009, 1, 1, 15}, {2012, 7, 1, 16},
               {2015, 7, 1, 17}, {2017, 1, 1, 18}};
  int n = 0;
  // The table is in date order, so the last date reached gives the count, which is 0 before the
  // first.
  for (const auto& e : table)
    if (t >= days_from_civil(e.y, e.m, e.d) * 86400) n = e.n;
  return n;
}

namespace {
// Degrees to (whole degrees, minutes with five decimals), carried so that
// rounding never shows 60 minutes.
std::string dm(double deg, int deg_digits) {
  const double a = std::fabs(deg);
  // Rounded once in units of 1e-5 minute and then split, so a value just under a whole degree
  // carries into it. Example: 48.1173 gives 288703800, which is 48 degrees, 07 minutes and 03800,
  // printed as "4807.03800".
  const auto total = static_cast<std::int64_t>(std::llround(a * 60.0 * 100000.0));
  const std::int64_t d = total / (60 * 100000);
  const std::int64_t rest = total % (60 * 100000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld%02lld.%05lld", deg_digits, static_cast<long long>(d),
                static_cast<long long>(rest / 100000), static_cast<long long>(rest % 100000));
  return buf;
}
}  // namespace

std::string nmea_lat(double deg, char* hemi) {
  // The sign goes only into the hemisphere; dm formats the magnitude.
  if (hemi) *hemi = deg < 0 ? 'S' : 'N';
  return dm(deg, 2);
}

std::string nmea_lon(double deg, char* hemi) {
  if (hemi) *hemi = deg < 0 ? 'W' : 'E';
  return dm(deg, 3);
}

}  // namespace sim::nmea
