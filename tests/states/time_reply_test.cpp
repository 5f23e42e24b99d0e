// Which receiver lines may set the clock: one rule, shared by the
// InitPlatform state and GPS1::parsePUBX04.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Pubx.h"
#include "sim/instruments/nmea.h"

namespace {

using DateTime = mcuRealTimeClock::DateTimeStruct;

bool read(const std::string& line, DateTime& out) {
  uint8_t buf[128] = {};
  std::memcpy(buf, line.data(), std::min(line.size(), sizeof buf));
  return pubx::readTime(buf, pubx::lineLength(buf, sizeof buf), out);
}

// A PUBX,04 answer with the given time and date fields and a fitting checksum.
std::string answer(const char* hhmmss_ss, const char* ddmmyy) {
  return sim::nmea::sentence(std::string("PUBX,04,") + hhmmss_ss + "," + ddmmyy +
                             ",113903.99,1814,16,495176,342.504,21");
}

struct Accepted {
  std::string line;
  uint16_t year;
  uint8_t month, date, hour, minute, second;
  uint16_t milliSecond;
  const char* monthMMM;
};

TEST(TimeReply, RealReceiverAnswersAndCalendarEdgesAreRead) {
  const Accepted cases[] = {
      // from u-blox receivers
      {"$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18\r\n", 2014, 10, 13, 7, 38, 24, 0, "Oct"},
      {"$PUBX,04,180729.00,200821,497248.99,2171,18,-21669119,376.950,21*3E\r\n", 2021, 8, 20, 18, 7, 29, 0, "Aug"},
      {"$PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,21*16\r\n", 2021, 3, 5, 14, 22, 30, 0, "Mar"},
      // the hundredths become milliseconds; the checksum's hex digits in either case
      {answer("235959.99", "311221"), 2021, 12, 31, 23, 59, 59, 990, "Dec"},
      {"$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18\n", 2014, 10, 13, 7, 38, 24, 0, "Oct"},
      {"$PUBX,04,180729.00,200821,497248.99,2171,18,-21669119,376.950,21*3e\r\n", 2021, 8, 20, 18, 7, 29, 0, "Aug"},
      {answer("000000.00", "290224"), 2024, 2, 29, 0, 0, 0, 0, "Feb"},  // leap year
      {answer("120000.00", "290200"), 2000, 2, 29, 12, 0, 0, 0, "Feb"},  // 2000 is one too
      {answer("120000.00", "280221"), 2021, 2, 28, 12, 0, 0, 0, "Feb"},
      {answer("120000.00", "300421"), 2021, 4, 30, 12, 0, 0, 0, "Apr"},
      {answer("120000.00", "310121"), 2021, 1, 31, 12, 0, 0, 0, "Jan"},
  };
  for (const Accepted& c : cases) {
    DateTime t;
    ASSERT_TRUE(read(c.line, t)) << c.line;
    EXPECT_EQ(t.year, c.year) << c.line;
    EXPECT_EQ(t.month, c.month) << c.line;
    EXPECT_EQ(t.date, c.date) << c.line;
    EXPECT_EQ(t.hour, c.hour) << c.line;
    EXPECT_EQ(t.minute, c.minute) << c.line;
    EXPECT_EQ(t.second, c.second) << c.line;
    EXPECT_EQ(t.milliSecond, c.milliSecond) << c.line;
    EXPECT_EQ(t.monthMMM, c.monthMMM) << c.line;
  }
}

TEST(TimeReply, LinesThatWouldSetAWrongTimeAreRefusedAndLeaveTheRecordAlone) {
  const std::string good = "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18\r\n";
  const std::string refused[] = {
      // no checksum: every receiver of this kind sends one
      "$PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,21\r\n",
      "$PUBX,04,040000.00,050321,483750.00,2147,18,495205,342.504,21#1B\r\n",
      // a flipped byte, a wrong checksum, a marker without two hex digits
      "$PUBX,04,073924.00,131014,113903.99,1814,16,495176,342.504,21*18\r\n",
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*19\r\n",
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*G1\r\n",
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*1\r\n",
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*",
      // anything after the checksum but the line end
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18 \r\n",
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18\r\n$",
      // a fragment: the tail of an answer, and an answer cut short
      "30.00,050321,483750.00,2147,18,495205,342.504,21*16\r\n",
      "$PUBX,04,073824.00,131014,113903.99",
      // another sentence, with a fitting checksum
      "$PUBX,00,202920.00,1932.33821,N,15555.72641,W,451.876,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,17,0,0*62\r\n",
      "$GPRMC,073824.00,A,1932.33821,N,15555.72641,W,0.1,,131014,,,A*7B\r\n",
      // days the month does not have, with and without a leap year
      answer("120000.00", "310221"), answer("120000.00", "300221"), answer("120000.00", "290221"),
      answer("120000.00", "300200"), answer("120000.00", "290223"),
      answer("120000.00", "310421"), answer("120000.00", "310621"), answer("120000.00", "310921"),
      answer("120000.00", "311121"), answer("120000.00", "000121"), answer("120000.00", "320121"),
      // months and times out of range; a leap second (the next answer says :00)
      answer("120000.00", "010021"), answer("120000.00", "011321"), answer("240000.00", "010121"),
      answer("126000.00", "010121"), answer("235960.00", "311221"), answer("120099.00", "010121"),
      // fields that are not digits, or not where they belong
      answer("07:824.00", "131014"), answer("073824", "131014"), answer("073824.0", "131014"),
      answer("073824.00", "13101"), answer(" 73824.00", "131014"), answer("073824,00", "131014"),
      sim::nmea::sentence("PUBX,04,,,,,,,,"), sim::nmea::sentence("PUBX,04,073824.00,131014"),
      "\n", "", "$", "*00\r\n",
      // zero bytes, as received: junk after the checksum hidden behind them,
      // and one inside the body, which leaves the sum as it was
      std::string("$PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,21*16\r\0\0\0junk\n", 73),
      std::string("$PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,2\0001*16\r\n", 67),
  };
  for (const std::string& line : refused) {
    DateTime t;
    ASSERT_TRUE(read(good, t));
    EXPECT_FALSE(read(line, t)) << line;
    EXPECT_EQ(t.hour, 7) << line;
    EXPECT_EQ(t.date, 13) << line;
    EXPECT_EQ(t.monthMMM, "Oct") << line;
  }
}

TEST(TimeReply, ALineFillingTheWholeBufferIsJudgedWithinIt) {
  uint8_t buf[128];
  std::memset(buf, '0', sizeof buf);
  std::memcpy(buf, "$PUBX,04,073824.00,131014,", 26);
  buf[127] = '*';  // a marker with no room for its digits
  DateTime t;
  EXPECT_FALSE(pubx::readTime(buf, sizeof buf, t));
  buf[125] = '*';
  buf[126] = '0';
  buf[127] = '0';
  EXPECT_FALSE(pubx::readTime(buf, sizeof buf, t));  // the checksum does not fit
}

TEST(PositionReply, OnlyAWholePubx00AnswerIsThePosition) {
  auto isPosition = [](const std::string& s) {
    return pubx::isPosition(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(isPosition(
      "$PUBX,00,142230.00,1000.00000,S,14000.00000,W,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0*42\r\n"));
  EXPECT_TRUE(isPosition(sim::nmea::sentence(
      "PUBX,00,142230.00,0000.00000,N,00000.00000,E,0.000,NF,5303302,3750001,0.000,0.00,0.000,,99.99,99.99,99.99,0,0,0")));
  const std::string refused[] = {
      // a late time answer, and the tail of one
      "$PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,21*16\r\n",
      "30.00,050321,483750.00,2147,18,495205,342.504,21*16\r\n",
      // a position answer without its checksum, with a wrong one, cut short
      "$PUBX,00,142230.00,1000.00000,S,14000.00000,W,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0\r\n",
      "$PUBX,00,142230.00,1000.00000,S,14000.00000,W,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0*43\r\n",
      "$PUBX,00,142230.00,1000.00000,S,14000.00000,W\r\n",
      sim::nmea::sentence("GPGGA,142230.00,1000.00000,S,14000.00000,W,1,09,1.11,2.1,M,-18.5,M,,"),
      "\n",
  };
  for (const std::string& s : refused) EXPECT_FALSE(isPosition(s)) << s;
}

}  // namespace
