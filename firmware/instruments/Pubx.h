#pragma once
#include <cstddef>
#include <cstdint>

#include "MCURealTimeClock.h"

// The receiver's PUBX answers, read by one rule wherever they are used: a
// line is taken only when it is the sentence asked for and its checksum
// fits, so that neither a garbled answer nor a late answer to another query
// is taken for the one awaited.
namespace pubx {

// The value of one hexadecimal digit, or -1.
int hexValue(uint8_t c);

// The length of the text in buf: up to its first zero byte, at most size.
size_t textLength(const uint8_t* buf, size_t size);

// The length of the line in buf as it was received, zero bytes within it
// included, so that nothing behind a zero byte escapes the checks: through
// its last nonzero byte (a line buffer is cleared before a line comes in).
size_t lineLength(const uint8_t* buf, size_t size);

// "$", a body of printable characters, "*" and two hexadecimal digits that
// are the XOR of the body, then nothing but an optional "\r" and "\n". Every receiver of this kind
// sends the checksum, so a sentence without one is refused. Byte may be
// volatile: the link's interrupt judges the line in its own buffer.
template <typename Byte>
bool checksumFits(const Byte* text, size_t len) {
  if (len == 0 || text[0] != '$') return false;
  size_t star = 1;
  uint8_t sum = 0;
  while (star < len && text[star] != '*') {
    // A zero or control byte leaves the sum as it was or is line noise:
    // a sentence is printable text.
    if (text[star] < 0x20 || text[star] > 0x7E) return false;
    sum = static_cast<uint8_t>(sum ^ text[star++]);
  }
  if (star + 2 >= len) return false;
  const int hi = hexValue(text[star + 1]);
  const int lo = hexValue(text[star + 2]);
  if (hi < 0 || lo < 0 || hi * 16 + lo != sum) return false;
  size_t end = star + 3;
  if (end < len && text[end] == '\r') ++end;
  if (end < len && text[end] == '\n') ++end;
  return end == len;
}

// A PUBX,04 answer ("$PUBX,04,hhmmss.ss,ddmmyy,...*HH") whose time of day
// and date are an instant the RTC can hold: hours 0..23, minutes and seconds
// 0..59 (a leap second is refused, and the next answer carries second 0 of
// the next minute), a day that the month has in that year. On success
// fills the date, the time, the milliseconds (from the hundredths) and the
// month's name; otherwise leaves out as it was.
bool readTime(const uint8_t* text, size_t len, mcuRealTimeClock::DateTimeStruct& out);

// A PUBX,00 answer ("$PUBX,00,...*HH") whose checksum fits.
bool isPosition(const uint8_t* text, size_t len);

}  // namespace pubx
