#include "Pubx.h"

#include <cstring>

namespace pubx {

namespace {

bool startsWith(const uint8_t* text, size_t len, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return len >= n && std::memcmp(text, prefix, n) == 0;
}

bool digits(const uint8_t* p, size_t n, int& value) {
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  return true;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

}  // namespace

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

size_t textLength(const uint8_t* buf, size_t size) {
  size_t n = 0;
  while (n < size && buf[n] != 0) ++n;
  return n;
}

size_t lineLength(const uint8_t* buf, size_t size) {
  size_t n = size;
  while (n > 0 && buf[n - 1] == 0) --n;
  return n;
}

bool readTime(const uint8_t* text, size_t len, mcuRealTimeClock::DateTimeStruct& out) {
  static const char monthText[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // hhmmss.ss at 9, a comma at 18, ddmmyy at 19 and a comma after it.
  if (!startsWith(text, len, "$PUBX,04,") || len < 27 || !checksumFits(text, len)) return false;
  const uint8_t* t = text + 9;
  int hour, minute, second, centis, day, month, year;
  if (!digits(t, 2, hour) || !digits(t + 2, 2, minute) || !digits(t + 4, 2, second) || t[6] != '.' ||
      !digits(t + 7, 2, centis) || t[9] != ',' || !digits(t + 10, 2, day) || !digits(t + 12, 2, month) ||
      !digits(t + 14, 2, year) || t[16] != ',')
    return false;
  year += 2000;
  if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month))
    return false;

  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint8_t>(month);
  out.date = static_cast<uint8_t>(day);
  out.hour = static_cast<uint8_t>(hour);
  out.minute = static_cast<uint8_t>(minute);
  out.second = static_cast<uint8_t>(second);
  out.milliSecond = static_cast<uint16_t>(centis * 10);
  out.monthMMM = monthText[month - 1];
  return true;
}

bool isPosition(const uint8_t* text, size_t len) {
  return startsWith(text, len, "$PUBX,00,") && checksumFits(text, len);
}

}  // namespace pubx
