// NMEA 0183 framing and the UTC arithmetic the receiver model needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::nmea {

// XOR of the characters between "$" and "*" (or of the whole text when it
// has neither).
std::uint8_t checksum(std::string_view body);
// "$" body "*" two upper-case hex digits "\r\n".
std::string sentence(std::string_view body);
// True when the text is "$...*HH" (optionally followed by "\r\n" or "\n")
// and HH matches; the body (between "$" and "*") goes to body_out.
bool valid(std::string_view text, std::string* body_out = nullptr);

// Civil UTC from seconds since 1970-01-01 and back (proleptic Gregorian).
struct Civil {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
Civil civil_from_unix(std::int64_t unix_seconds);
std::int64_t unix_from_civil(const Civil& c);
// Days since 1970-01-01 of a date.
std::int64_t days_from_civil(int year, int month, int day);

// GPS week and time of week of a UTC instant, counted in UTC seconds from
// 1980-01-06 00:00:00 as the receiver's UTC week and time of week are.
struct WeekTime {
  std::int64_t week = 0;
  double tow = 0.0;
};
WeekTime utc_week_time(std::int64_t unix_seconds, double fraction = 0.0);
// GPS minus UTC in whole seconds at that instant (the leap seconds since 1980).
int leap_seconds(std::int64_t unix_seconds);

// Latitude as ddmm.mmmmm and longitude as dddmm.mmmmm, with the hemisphere.
std::string nmea_lat(double deg, char* hemi);
std::string nmea_lon(double deg, char* hemi);

}  // namespace sim::nmea
