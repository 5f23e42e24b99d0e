// The GNSS link and its driver on virtual time: the line request, the
// receive path's edge cases, what a copy of the driver sees of another's
// request, receive errors, and every receiver scenario as the driver meets
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GPS1.h"
#include "link_fixture.h"
#include "sim/instruments/gnss_receiver.h"
#include "sim/instruments/nmea.h"
#include "sim/periph/board.h"

namespace {

using namespace linktest;

const std::string kTimeQuery = "$PUBX,04*37\r\n";
const std::string kPositionQuery = "$PUBX,00*33\r\n";

// A line of n bytes ending in "\r\n", with a recognisable body.
std::string lineOf(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i + 2 < n; ++i) s += static_cast<char>('A' + i % 26);
  return s + "\r\n";
}

class GnssLink : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    GPS1::getInstance().initGPS_UART();
  }

  // The receiver's side: bytes on the wire from now on.
  static void receiverSends(const std::string& s) { sim::uart(1).inject(s); }
  // Long enough for a line of n bytes to come in whole.
  static Nanos wireTime(std::size_t n) { return (n + 1) * sim::uart(1).far_settings().char_time(); }

  // The first request on a link that has stayed quiet: the poll a cycle
  // later finds no byte since the arming, so the next byte starts a line
  // (before that, a byte may be the tail of a sentence under way).
  int quietFirstRequest() {
    if (gps.getTime(msg) != 0) return -1;
    pass(10 * kMs);
    return gps.getTime(msg);
  }

  GPS1 gps = GPS1::getInstance();
  uint8_t msg[128] = {};
};

TEST_F(GnssLink, QueryGoesOutByDmaAtTheLineRateAndItsEndDrivesPortEPin1Low) {
  HAL_GPIO_WritePin(GPIOE, GPIO_PIN_1, GPIO_PIN_SET);
  const Nanos t0 = now();
  EXPECT_EQ(gps.getTime(msg), 0);
  const Nanos ct = sim::uart(1).settings().char_time();
  passUntil(t0 + 13 * ct - 1);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery.substr(0, 12));
  EXPECT_EQ(sim::board().gpio_out[4] & GPIO_PIN_1, GPIO_PIN_1);
  passUntil(t0 + 13 * ct);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery);
  EXPECT_EQ(sim::board().gpio_out[4] & GPIO_PIN_1, 0);
}

class ReplyLength : public GnssLink, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReplyLength, LineOfNBytesIsDeliveredWholeFollowedByZeros) {
  const std::size_t n = GetParam();
  const std::string line = lineOf(n);
  std::fill(std::begin(msg), std::end(msg), 0xEE);
  ASSERT_EQ(quietFirstRequest(), 0);
  receiverSends(line);
  pass(wireTime(n));
  EXPECT_TRUE(GPS1::linkMsgReady());
  EXPECT_EQ(GPS1::linkMsgBufferIndex(), 0);
  ASSERT_EQ(gps.getTime(msg), 1);  // the first poll after the line delivers it
  EXPECT_EQ(text(msg, n), line);
  EXPECT_TRUE(zeros(msg, n, 128));
}

// 128: the line fills the buffer and msg has no terminating zero.
INSTANTIATE_TEST_SUITE_P(Lengths, ReplyLength, ::testing::Values(2u, 13u, 66u, 127u, 128u),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

TEST_F(GnssLink, ALoneLineFeedCompletesALine) {
  ASSERT_EQ(quietFirstRequest(), 0);
  receiverSends("\n");
  pass(wireTime(1));
  ASSERT_EQ(gps.getTime(msg), 1);
  EXPECT_EQ(msg[0], 0x0A);
  EXPECT_TRUE(zeros(msg, 1, 128));
}

TEST_F(GnssLink, ACarriageReturnWithoutALineFeedDoesNotCompleteALine) {
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("$PUBX,04,123\r");
  EXPECT_EQ(everyCycle([&] { return gps.getTime(msg); }, 2 * kSec), 0);
  EXPECT_FALSE(GPS1::linkMsgReady());
  EXPECT_EQ(text(GPS1::linkMsgBuffer(), 13), "$PUBX,04,123\r");
}

TEST_F(GnssLink, TheFirstCallSendsTheQueryEvenWithACompleteLineInTheBuffer) {
  GPS1 other = gps;
  GPS::GPSFix fix;
  ASSERT_EQ(other.getPosition(fix), 0);  // another copy's request
  receiverSends("$GPTXT,old line\r\n");
  pass(wireTime(17));
  ASSERT_TRUE(GPS1::linkMsgReady());
  sim::uart(1).clear_sent();

  EXPECT_EQ(gps.getTime(msg), 0);
  EXPECT_FALSE(GPS1::linkMsgReady());
  EXPECT_EQ(text(GPS1::linkMsgBuffer(), 128), std::string(128, '\0'));
  pass(20 * kMs);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery);
  EXPECT_EQ(gps.getTime(msg), 0);
}

TEST_F(GnssLink, AfterADeliveryTheNextCallStartsAfreshAndClearsWhatCameMeanwhile) {
  ASSERT_EQ(quietFirstRequest(), 0);
  receiverSends("FIRST\r\nSECOND\r\n");
  pass(wireTime(15));
  ASSERT_EQ(gps.getTime(msg), 1);
  EXPECT_EQ(cstr(msg, 128), "FIRST\r\n");
  EXPECT_EQ(gps.getTime(msg), 0);  // a new request, not the second line
  EXPECT_EQ(everyCycle([&] { return gps.getTime(msg); }, 500 * kMs), 0);
}

TEST_F(GnssLink, LinesAfterTheLineFeedAreDroppedUntilTheCompletedLineIsTaken) {
  ASSERT_EQ(gps.getTime(msg), 0);
  const std::string first = "$GPGGA,first line,ends here\r\n";
  receiverSends(first + "$GPGLL,second line, longer than the first one was\r\n$GPVTG,third\r\n");
  pass(wireTime(120));
  EXPECT_EQ(text(GPS1::linkMsgBuffer(), 128), first + std::string(128 - first.size(), '\0'));
  ASSERT_EQ(gps.getTime(msg), 1);
  EXPECT_EQ(cstr(msg, 128), first);
}

// A line that outgrows the buffer is dropped, never delivered cut; the
// next line comes in whole from the start of the buffer.
TEST_F(GnssLink, ALineThatOutgrowsTheBufferIsDroppedAndTheNextLineIsWhole) {
  ASSERT_EQ(quietFirstRequest(), 0);
  const Nanos ct = sim::uart(1).far_settings().char_time();
  receiverSends(lineOf(129));
  pass(128 * ct);
  EXPECT_EQ(GPS1::linkMsgBufferIndex(), 128);
  pass(ct);  // its line feed does not fit
  EXPECT_FALSE(GPS1::linkMsgReady());
  EXPECT_EQ(text(GPS1::linkMsgBuffer(), 128), std::string(128, '\0'));
  receiverSends("SHORT\r\n");
  pass(wireTime(7));
  ASSERT_EQ(gps.getTime(msg), 1);
  EXPECT_EQ(cstr(msg, 128), "SHORT\r\n");
}

// Junk without a line feed (binary output, a sentence cut short, a run far
// longer than the buffer) does not hide the sentence behind it: "$" starts
// a line afresh, and after a dropped line so does the byte after a line feed.
TEST_F(GnssLink, AWholeSentenceBehindJunkIsReceived) {
  const std::string answer = "$PUBX,04,whole\r\n";
  std::string binary = "\xB5\x62\x01\x07";
  for (int i = 0; i < 40; ++i) binary += static_cast<char>(0x80 + i);
  const std::string cases[] = {
      "$GPTXT,cut short",                 // a sentence without its end
      binary,                             // shorter than the buffer
      binary + "$\x01\x02" + binary,      // with a "$" inside
      std::string(1000, 'x'),             // far longer than the buffer
      std::string(300, 'x') + "\n",      // a dropped line, then the sentence
      lineOf(129).substr(0, 127) + "$$",  // "$" where the buffer fills
  };
  for (const std::string& junk : cases) {
    ASSERT_EQ(gps.getTime(msg), 0);
    pass(20 * kMs);
    receiverSends(junk + answer);
    ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, 2 * kSec), 1) << junk;
    EXPECT_EQ(cstr(msg, 128), answer) << junk;
    EXPECT_TRUE(zeros(msg, answer.size(), 128)) << junk;
  }
}

TEST_F(GnssLink, TwoCopiesShareTheBufferAndEachKeepsItsOwnRequest) {
  GPS1 a = gps;
  GPS1 b = gps;
  GPS::GPSFix fix;
  ASSERT_EQ(a.getTime(msg), 0);
  receiverSends("$LINE1\r\n");
  pass(wireTime(8));
  ASSERT_TRUE(GPS1::linkMsgReady());
  ASSERT_EQ(b.getPosition(fix), 0);  // b's start clears the line a waits for
  EXPECT_EQ(a.getTime(msg), 0);
  receiverSends("$LINE2\r\n");
  pass(wireTime(8));
  ASSERT_EQ(a.getTime(msg), 1);
  EXPECT_EQ(cstr(msg, 128), "$LINE2\r\n");
  ASSERT_EQ(b.getPosition(fix), 1);  // the same line, still there
  EXPECT_EQ(cstr(fix.msg, 128), "$LINE2\r\n");
  EXPECT_EQ(a.getTime(msg), 0);  // each starts anew on its own flag
}

TEST_F(GnssLink, OneQueryCompletesTheOthersPendingRequest) {
  GPS::GPSFix fix;
  std::fill(std::begin(fix.msg), std::end(fix.msg), 0x77);
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("$PUBX,04,the time\r\n");
  pass(wireTime(19));
  ASSERT_EQ(gps.getPosition(fix), 1);  // delivers the time reply into the fix
  EXPECT_EQ(cstr(fix.msg, 128), "$PUBX,04,the time\r\n");
  EXPECT_TRUE(zeros(fix.msg, 19, 128));
  EXPECT_EQ(fix.msg[128], 0x77);  // bytes 128 to 255 untouched
  EXPECT_EQ(fix.msg[255], 0x77);

  ASSERT_EQ(gps.getPosition(fix), 0);
  receiverSends("$PUBX,00,the position\r\n");
  pass(wireTime(23));
  ASSERT_EQ(gps.getTime(msg), 1);
  EXPECT_EQ(cstr(msg, 128), "$PUBX,00,the position\r\n");
  EXPECT_NE(sim::uart(1).sent_text().find(kPositionQuery), std::string::npos);
}

// Which line completes a time request: a whole sentence of the receiver's
// own (its checksum fits, and it is not the awaited one) is passed over;
// any other line completes the request as it came, for the caller to judge.
struct FirstLineCase {
  const char* name;
  std::string wire;
  std::string delivered;
};

class FirstLine : public GnssLink, public ::testing::WithParamInterface<FirstLineCase> {};

TEST_P(FirstLine, CompletesTheTimeRequest) {
  ASSERT_EQ(quietFirstRequest(), 0);
  receiverSends(GetParam().wire);
  pass(wireTime(GetParam().wire.size()));
  ASSERT_EQ(gps.getTime(msg), 1);
  EXPECT_EQ(cstr(msg, 128), GetParam().delivered);
}

const std::string kAnswer = sim::nmea::sentence("PUBX,04,180729.00,200821,497248.99,2171,18,-21669119,376.950,21");
const std::string kGga = sim::nmea::sentence("GPGGA,180729.00,1000.00000,S,14000.00000,W,1,09,1.11,2.1,M,-18.5,M,,");
const std::string kPosition =
    sim::nmea::sentence("PUBX,00,180729.00,1000.00000,S,14000.00000,W,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0");
std::string withWrongChecksum(std::string s) {
  s[s.rfind('*') + 1] ^= 0x01;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FirstLine,
    ::testing::Values(FirstLineCase{"ReceiversOwnSentence", kGga + kAnswer, kAnswer},
                      FirstLineCase{"LateAnswerToThePositionQuery", kPosition + kAnswer, kAnswer},
                      FirstLineCase{"SentenceWithoutChecksum", "$GPGGA,unsolicited\r\n" + kAnswer, "$GPGGA,unsolicited\r\n"},
                      FirstLineCase{"SentenceWithAWrongChecksum", withWrongChecksum(kGga) + kAnswer, withWrongChecksum(kGga)},
                      FirstLineCase{"DamagedAnswer", withWrongChecksum(kAnswer) + kAnswer, withWrongChecksum(kAnswer)},
                      FirstLineCase{"NotASentence", "junk\r\n" + kAnswer, "junk\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GnssLink, ARequestStartedWhileALineIsComingInTakesTheNextWholeLine) {
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("$FIRST\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);

  // The tail of a sentence is not a line: the request takes the next one.
  receiverSends("$GPGGA,sentence under way when the request starts\r\n$PUBX,04,whole\r\n");
  pass(10 * sim::uart(1).far_settings().char_time());
  ASSERT_EQ(gps.getTime(msg), 0);
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), "$PUBX,04,whole\r\n");
}

// The request at tick 350 comes while a sentence is arriving, its last
// byte in at tick 348 and its next one just after tick 350: a millisecond
// count says the link has been quiet for two ticks, the link's own
// character time says otherwise.
TEST_F(GnssLink, ARequestBetweenTwoBytesStraddlingTicksDoesNotTakeTheTail) {
  const Nanos t0 = now();
  const Nanos ct = sim::uart(1).far_settings().char_time();
  const std::string first = "$PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,21*16\r\n";
  const std::string second = "$PUBX,04,142231.00,050321,483751.00,2147,18,495206,342.504,21*16\r\n";
  ASSERT_EQ(gps.getTime(msg), 0);  // reception runs from the first request on
  receiverSends("$FIRST\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  // Byte 12 of the first sentence ends at 348.990 ms, byte 13 at 350.032 ms.
  const Nanos start = t0 + 348990 * sim::kUs - 13 * ct;
  sim::uart(1).inject_at(start, first + second);
  passUntil(t0 + 350 * kMs);
  ASSERT_EQ(HAL_GetTick(), 350u);
  ASSERT_EQ(gps.getTime(msg), 0);
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), second);
}

// A sentence cut short without its line feed, then a request: before two
// character times of silence the link counts as in the middle of a line
// and skips to the next line feed or "$"; after them, the next line is
// taken from its first byte.
struct GapCase {
  Nanos gap;
  const char* delivered;
  friend void PrintTo(const GapCase& c, std::ostream* os) { *os << c.gap / sim::kUs << " us"; }
};

class RequestAfterGap : public GnssLink, public ::testing::WithParamInterface<GapCase> {};

TEST_P(RequestAfterGap, TwoCharacterTimesOfSilenceEndTheLine) {
  const Nanos ct = sim::uart(1).far_settings().char_time();
  ASSERT_EQ(gps.getTime(msg), 0);
  pass(20 * kMs);
  const Nanos lastByte = now() + 10 * ct;
  receiverSends("$GPTXT,cut");
  passUntil(lastByte + GetParam().gap);
  GPS1 other = GPS1::getInstance();
  ASSERT_EQ(other.getTime(msg), 0);
  receiverSends("TAIL\r\n$PUBX,04,next\r\n");
  ASSERT_EQ(everyCycle([&] { return other.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, RequestAfterGap,
    ::testing::Values(GapCase{0, "$PUBX,04,next\r\n"}, GapCase{1 * kMs, "$PUBX,04,next\r\n"},
                      GapCase{2080 * sim::kUs, "$PUBX,04,next\r\n"}, GapCase{2090 * sim::kUs, "TAIL\r\n"},
                      GapCase{50 * kMs, "TAIL\r\n"}),
    [](const auto& info) { return "us" + std::to_string(info.param.gap / sim::kUs); });

TEST_F(GnssLink, ALineAbandonedWithoutItsLineFeedDoesNotCostTheNextLine) {
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("$GPTXT,cut short\r");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, 100 * kMs), 0);
  GPS1 other = GPS1::getInstance();  // not a copy of gps: its request is idle
  GPS::GPSFix fix;
  ASSERT_EQ(other.getPosition(fix), 0);  // the link has gone quiet: no tail to skip
  receiverSends("$PUBX,00,whole\r\n");
  ASSERT_EQ(everyCycle([&] { return other.getPosition(fix); }, kSec), 1);
  EXPECT_EQ(cstr(fix.msg, 128), "$PUBX,00,whole\r\n");
}

TEST_F(GnssLink, ARefusedTransmissionStillStartsTheRequest) {
  GPS1 other = gps;
  GPS::GPSFix fix;
  ASSERT_EQ(gps.getTime(msg), 0);
  pass(2 * kMs);
  ASSERT_EQ(other.getPosition(fix), 0);  // the time query is still going out
  pass(50 * kMs);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery);
  receiverSends("$ANSWER\r\n");
  pass(wireTime(9));
  EXPECT_EQ(other.getPosition(fix), 1);
  EXPECT_EQ(cstr(fix.msg, 128), "$ANSWER\r\n");
}

TEST_F(GnssLink, TalkBeforeTheFirstRequestDoesNotLeaveReceptionDead) {
  receiverSends("$GPGGA,before anyone listens\r\n");
  pass(wireTime(30));
  ASSERT_GT(sim::uart(1).overruns(), 0u);
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("$PUBX,04,reply\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  // The character left waiting in the receive register comes first, and
  // the "$" of the answer starts the line afresh.
  EXPECT_EQ(cstr(msg, 128), "$PUBX,04,reply\r\n");
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("$PUBX,04,next\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), "$PUBX,04,next\r\n");
}

// Reception is not armed before the first request, so the first request
// may come in the middle of a sentence: its tail, and the character left
// waiting in the receive register from before, are not a line. A whole
// sentence of the receiver's own is passed over too; the answer is
// delivered in the cycle after its line feed.
TEST_F(GnssLink, TheFirstRequestInTheMiddleOfASentenceSkipsItsTail) {
  const Nanos ct = sim::uart(1).far_settings().char_time();
  const std::string gga =
      sim::nmea::sentence("GPGGA,180729.00,1000.00000,S,14000.00000,W,1,09,1.11,2.1,M,-18.5,M,,");
  const std::string gll = sim::nmea::sentence("GPGLL,1000.00000,S,14000.00000,W,180729.00,A,A");
  const std::string answer = sim::nmea::sentence("PUBX,04,180729.00,200821,497248.99,2171,18,-21669119,376.950,21");
  const Nanos t0 = now();
  receiverSends(gga + gll + answer);
  const Nanos t1 = t0 + 30 * ct;
  passUntil(t1);  // 30 characters into the first sentence
  ASSERT_EQ(gps.getTime(msg), 0);
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), answer);
  const Nanos lineFeed = t0 + static_cast<Nanos>(gga.size() + gll.size() + answer.size()) * ct;
  EXPECT_EQ(now(), t1 + ((lineFeed - t1) / (10 * kMs) + 1) * 10 * kMs);
}

// The first request on a quiet link: a line that starts more than two
// character times (three ticks) after the arming is taken from its first
// byte; one whose first byte comes sooner may be a tail, and is skipped
// up to its line feed (or a "$").
TEST_F(GnssLink, AfterTheFirstArmingSilenceMakesTheNextByteStartALine) {
  const Nanos t0 = now();
  ASSERT_EQ(gps.getTime(msg), 0);
  passUntil(t0 + 4 * kMs);
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("NO DOLLAR\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), "NO DOLLAR\r\n");
}

TEST_F(GnssLink, AByteSoonAfterTheFirstArmingMayBeATail) {
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("TAIL\r\nNEXT\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), "NEXT\r\n");
}

// A query with no whole line back within 1.5 s goes out again, and again
// 1.5 s later, without a word and without clearing the line: a line under
// way then still completes the request. While bytes come the receiver is
// not asked again: the wait runs from the last one. The query sent again
// is the one pending, whichever request call polls it.
TEST_F(GnssLink, AnUnansweredQueryIsSentAgainEveryOneAndAHalfSeconds) {
  const Nanos ct = sim::uart(1).settings().char_time();
  const Nanos t0 = now();
  testing::internal::CaptureStdout();
  ASSERT_EQ(gps.getTime(msg), 0);
  passUntil(t0 + 1499 * kMs);
  ASSERT_EQ(gps.getTime(msg), 0);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery);
  passUntil(t0 + 1500 * kMs);
  ASSERT_EQ(gps.getTime(msg), 0);
  passUntil(t0 + 1500 * kMs + 13 * ct - 1);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery + kTimeQuery.substr(0, 12));
  passUntil(t0 + 1500 * kMs + 13 * ct);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery + kTimeQuery);
  // A line under way, its last byte in at 1.6 s.
  sim::uart(1).inject_at(t0 + 1600 * kMs - 11 * sim::uart(1).far_settings().char_time(), "$PUBX,04,ha");
  passUntil(t0 + 3099 * kMs);
  ASSERT_EQ(gps.getTime(msg), 0);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery + kTimeQuery);
  passUntil(t0 + 3100 * kMs);
  ASSERT_EQ(gps.getTime(msg), 0);
  pass(20 * kMs);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery + kTimeQuery + kTimeQuery);
  receiverSends("lf\r\n");
  pass(wireTime(4));
  ASSERT_EQ(gps.getTime(msg), 1);
  EXPECT_EQ(cstr(msg, 128), "$PUBX,04,half\r\n");

  GPS::GPSFix fix;
  sim::uart(1).clear_sent();
  const Nanos t2 = now();
  ASSERT_EQ(gps.getPosition(fix), 0);
  passUntil(t2 + 1500 * kMs);
  ASSERT_EQ(gps.getTime(msg), 0);  // polls the position request, and asks again for the position
  pass(20 * kMs);
  EXPECT_EQ(sim::uart(1).sent_text(), kPositionQuery + kPositionQuery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(GnssLink, AnOverrunWhileInterruptsAreHeldOffDoesNotStopTheRequest) {
  ASSERT_EQ(gps.getTime(msg), 0);
  pass(20 * kMs);
  sim::mcu().set_primask(true);
  receiverSends("$PUBX,04,first\r\n");
  pass(wireTime(16));
  EXPECT_GT(sim::uart(1).overruns(), 0u);
  sim::mcu().set_primask(false);
  receiverSends("$PUBX,04,second\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), "$PUBX,04,second\r\n");
}

struct ErrorCase {
  const char* name;
  std::uint8_t bits;
};

class GnssLineError : public GnssLink, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(GnssLineError, ACharacterWithAnErrorIsKeptAndTheLineStillCompletes) {
  ASSERT_EQ(gps.getTime(msg), 0);
  pass(20 * kMs);
  receiverSends("$PU");
  pass(wireTime(3));
  sim::uart(1).inject_errors(GetParam().bits, 1);
  receiverSends("BX,04,x\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), "$PUBX,04,x\r\n");
  ASSERT_EQ(gps.getTime(msg), 0);
  receiverSends("$PUBX,04,y\r\n");
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, kSec), 1);
  EXPECT_EQ(cstr(msg, 128), "$PUBX,04,y\r\n");
}

INSTANTIATE_TEST_SUITE_P(Errors, GnssLineError,
                         ::testing::Values(ErrorCase{"framing", sim::kRxFraming}, ErrorCase{"noise", sim::kRxNoise}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------- the receiver model at the far end ----------------

class GnssReceiverAtTheFarEnd : public GnssLink {
 protected:
  void attach() { sim::attach_instruments(scenario); }

  // The main loop's pattern: one call per cycle until the line is there.
  std::string timeReply(Nanos limit = 2 * kSec) {
    std::fill(std::begin(msg), std::end(msg), 0);
    if (everyCycle([&] { return gps.getTime(msg); }, limit) != 1) return {};
    return text(msg, 128);
  }
  std::string positionReply(Nanos limit = 2 * kSec) {
    GPS::GPSFix fix;
    std::fill(std::begin(fix.msg), std::end(fix.msg), 0);
    if (everyCycle([&] { return gps.getPosition(fix); }, limit) != 1) return {};
    return text(fix.msg, 128);
  }
  static std::string line(const std::string& buf) { return buf.substr(0, buf.find('\0')); }
  static std::vector<std::string> fieldsOf(const std::string& l) {
    std::string body;
    EXPECT_TRUE(sim::nmea::valid(l, &body)) << l;
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
      const auto c = body.find(',', start);
      out.push_back(body.substr(start, c - start));
      if (c == std::string::npos) return out;
      start = c + 1;
    }
  }

  sim::InstrumentScenario scenario;
};

TEST_F(GnssReceiverAtTheFarEnd, NormalReceiverGivesTimeAndDateAtTheirFixedPositions) {
  scenario.start_utc_unix = 1629482849;  // 2021-08-20T18:07:29Z
  attach();
  pass(10 * kSec);
  const std::string reply = line(timeReply());
  ASSERT_FALSE(reply.empty());
  EXPECT_TRUE(sim::nmea::valid(reply)) << reply;
  EXPECT_EQ(reply.substr(0, 9), "$PUBX,04,");
  EXPECT_EQ(reply.substr(9, 6), "180739");  // power-up + 10 s and the reply's few ms
  EXPECT_EQ(reply.substr(19, 6), "200821");

  GPS::GPSFix fix;
  std::copy(std::begin(msg), std::end(msg), fix.msg);
  ASSERT_EQ(gps.parsePUBX04(fix), 1);
  EXPECT_EQ(fix.TOF.year, 2021);
  EXPECT_EQ(fix.TOF.hour, 18);
  EXPECT_EQ(fix.TOF.second, 39);

  const std::string pos = line(positionReply());
  const auto f = fieldsOf(pos);
  ASSERT_EQ(f.size(), 21u);
  EXPECT_EQ(f[1], "00");
  EXPECT_EQ(f[3], "1000.00000");
  EXPECT_EQ(f[4], "S");
  EXPECT_EQ(f[5], "14000.00000");
  EXPECT_EQ(f[6], "W");
}

TEST_F(GnssReceiverAtTheFarEnd, ReplyArrivesAfterQueryLatencyAndItsOwnLength) {
  scenario.gnss_latency = 200 * kMs;
  attach();
  const Nanos t0 = now();
  int calls = 0;
  ASSERT_EQ(everyCycle([&] { return gps.getTime(msg); }, 2 * kSec, &calls), 1);
  const std::size_t n = line(text(msg, 128)).size();
  const Nanos ct = sim::uart(1).far_settings().char_time();
  // 13 characters out, the latency, n characters back; then the next cycle.
  EXPECT_GE(now() - t0, 13 * ct + 200 * kMs + n * ct);
  EXPECT_LT(now() - t0, 13 * ct + 200 * kMs + n * ct + 10 * kMs);
}

TEST_F(GnssReceiverAtTheFarEnd, SilentReceiverLeavesTheRequestInProgressAskingEveryOneAndAHalfSeconds) {
  scenario.gnss_mode = sim::GnssMode::silent;
  attach();
  int calls = 0;
  EXPECT_EQ(everyCycle([&] { return gps.getTime(msg); }, 10 * kSec, &calls), 0);
  EXPECT_GT(calls, 900);
  std::string sevenTimes;  // at 0, 1.5, 3, 4.5, 6, 7.5 and 9 s
  for (int i = 0; i < 7; ++i) sevenTimes += kTimeQuery;
  EXPECT_EQ(sim::uart(1).sent_text(), sevenTimes);
}

// The line between the float and the receiver: one character of the
// float's first query arrives damaged, so the receiver never takes it.
class NoisyLineToTheReceiver : public sim::UartPeer {
 public:
  void on_char(std::uint8_t c) override {
    if (++chars_ == 5) c ^= 0x01;
    sim::gnss_receiver().on_char(c);
  }
  void on_far_idle() override { sim::gnss_receiver().on_far_idle(); }

 private:
  int chars_ = 0;
};

// The query lost to line noise is sent again 1.5 s after the first and
// answered. A quiet receiver's answer is delivered in the cycle after its
// line feed; a chattering one's own sentences, though they never stop, do
// not hold the query back, and its answer comes after the sentence under
// way.
class LostQuery : public GnssReceiverAtTheFarEnd, public ::testing::WithParamInterface<sim::GnssMode> {};

TEST_P(LostQuery, IsSentAgainAndAnswered) {
  scenario.gnss_mode = GetParam();
  attach();
  NoisyLineToTheReceiver noisy;
  sim::uart(1).attach(&noisy);
  const Nanos t0 = now();
  const std::string reply = line(timeReply(3 * kSec));
  sim::uart(1).attach(&sim::gnss_receiver());
  ASSERT_TRUE(sim::nmea::valid(reply)) << reply;
  EXPECT_EQ(reply.substr(0, 9), "$PUBX,04,");
  EXPECT_EQ(sim::gnss_receiver().polls_heard(), 1u);
  EXPECT_EQ(sim::uart(1).sent_text(), kTimeQuery + kTimeQuery);
  const Nanos ct = sim::uart(1).far_settings().char_time();
  const Nanos lineFeed = t0 + 1500 * kMs + 13 * ct + scenario.gnss_latency + static_cast<Nanos>(reply.size()) * ct;
  const Nanos cycleAfter = t0 + ((lineFeed - t0) / (10 * kMs) + 1) * 10 * kMs;
  if (GetParam() == sim::GnssMode::normal) {
    EXPECT_EQ(now(), cycleAfter);
  } else {
    EXPECT_GE(now(), cycleAfter);
    EXPECT_LE(now(), cycleAfter + 80 * ct + 10 * kMs);  // GSV, the longest sentence, under way
  }
}

INSTANTIATE_TEST_SUITE_P(Moods, LostQuery, ::testing::Values(sim::GnssMode::normal, sim::GnssMode::chatter),
                         [](const auto& info) { return std::string(sim::gnss_mode_name(info.param)); });

// A receiver that comes up D after the float: the float asks every 1.5 s
// and the first query after D is answered.
class LateReceiver : public GnssReceiverAtTheFarEnd, public ::testing::WithParamInterface<int> {};

TEST_P(LateReceiver, TheFirstQueryAfterItComesUpIsAnswered) {
  scenario.gnss_mode = sim::GnssMode::late;
  scenario.gnss_late = GetParam() * kSec;
  attach();
  const Nanos t0 = now();
  const std::string reply = line(timeReply(15 * kSec));
  ASSERT_TRUE(sim::nmea::valid(reply)) << reply;
  EXPECT_EQ(sim::gnss_receiver().polls_heard(), 1u);
  // Queries at 0, 1.5, 3, ... s: the first heard whole is the first whose
  // first character arrives once the receiver is up.
  const Nanos ct = sim::uart(1).far_settings().char_time();
  Nanos heard = t0;
  std::string queries = kTimeQuery;
  while (heard + ct < GetParam() * kSec) {
    heard += 1500 * kMs;
    queries += kTimeQuery;
  }
  EXPECT_EQ(sim::uart(1).sent_text(), queries);
  const Nanos lineFeed = heard + 13 * ct + scenario.gnss_latency + static_cast<Nanos>(reply.size()) * ct;
  EXPECT_EQ(now(), t0 + ((lineFeed - t0) / (10 * kMs) + 1) * 10 * kMs);
}

INSTANTIATE_TEST_SUITE_P(ComesUpAfter, LateReceiver, ::testing::Values(1, 3, 10),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

TEST_F(GnssReceiverAtTheFarEnd, NoFixGivesNFAndZeroPositionUntilTheFixComes) {
  scenario.gnss_mode = sim::GnssMode::nofix;
  scenario.gnss_nofix = 20 * kSec;
  attach();
  auto f = fieldsOf(line(positionReply()));
  ASSERT_EQ(f.size(), 21u);
  EXPECT_EQ(f[8], "NF");
  EXPECT_EQ(f[3], "0000.00000");
  pass(20 * kSec);
  f = fieldsOf(line(positionReply()));
  ASSERT_EQ(f.size(), 21u);
  EXPECT_EQ(f[8], "G3");
  EXPECT_EQ(f[3], "1000.00000");
}

TEST_F(GnssReceiverAtTheFarEnd, GarbledRepliesAreDeliveredAsTheyCame) {
  scenario.gnss_mode = sim::GnssMode::garbled;
  attach();
  for (int i = 0; i < 3; ++i) {
    const std::string reply = line(timeReply());
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
    const bool whole = i == 2;  // two in three come garbled
    EXPECT_EQ(sim::nmea::valid(reply), whole) << reply;
    GPS::GPSFix fix;
    std::copy(std::begin(msg), std::end(msg), fix.msg);
    fix.TOF.hour = 99;
    EXPECT_EQ(gps.parsePUBX04(fix), whole ? 1 : 0);  // the checksum gives a garbled one away
    EXPECT_EQ(fix.TOF.hour, whole ? 18 : 99);
  }
}

// Junk ahead of every answer: a run without a line feed, a line too long
// for the buffer, binary frames. The answer behind it is received whole.
class JunkAheadOfAnswers : public GnssReceiverAtTheFarEnd, public ::testing::WithParamInterface<sim::GnssMode> {};

TEST_P(JunkAheadOfAnswers, TheAnswerBehindTheJunkIsReceived) {
  scenario.gnss_mode = GetParam();
  attach();
  for (int i = 0; i < 3; ++i) {
    const std::string reply = line(timeReply(3 * kSec));
    EXPECT_TRUE(sim::nmea::valid(reply)) << reply;
    EXPECT_EQ(reply.substr(0, 9), "$PUBX,04,") << reply;
    const std::string pos = line(positionReply(3 * kSec));
    EXPECT_TRUE(sim::nmea::valid(pos)) << pos;
    EXPECT_EQ(pos.substr(0, 9), "$PUBX,00,") << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Moods, JunkAheadOfAnswers,
                         ::testing::Values(sim::GnssMode::overlong, sim::GnssMode::longlines, sim::GnssMode::binary),
                         [](const auto& info) { return std::string(sim::gnss_mode_name(info.param)); });

class ChatteringReceiver : public GnssReceiverAtTheFarEnd, public ::testing::WithParamInterface<int> {};

TEST_P(ChatteringReceiver, TheTimeAnswerGetsThroughWithinOneBurst) {
  scenario.gnss_mode = sim::GnssMode::chatter;
  attach();
  pass(GetParam() * kMs);  // the receiver has talked since power-up, to nobody
  // Each request delivers the first whole line after it started: a chatter
  // sentence, the answer to an earlier request, or its own answer, never
  // the tail of a sentence (the first request's included). Inside a burst a
  // request asked the cycle after a delivery starts during the next
  // sentence, often the answer to the request before, so the answer may
  // wait for the burst's end: at most one request per sentence of a burst.
  int requests = 0;
  bool gotTime = false;
  while (requests < 9 && !gotTime) {
    ++requests;
    const std::string reply = line(timeReply());
    ASSERT_FALSE(reply.empty()) << "request " << requests;
    EXPECT_TRUE(sim::nmea::valid(reply)) << reply;
    gotTime = reply.rfind("$PUBX,04,", 0) == 0;
    pass(10 * kMs);  // the next main-loop cycle asks again
  }
  EXPECT_TRUE(gotTime) << "after " << requests << " requests";
  EXPECT_LT(now(), (GetParam() + 1100) * kMs);
}

// From the middle of a burst, from between bursts, and a fraction later.
INSTANTIATE_TEST_SUITE_P(StartTimes, ChatteringReceiver, ::testing::Values(20, 700, 3500, 3537),
                         [](const auto& info) { return "at" + std::to_string(info.param) + "ms"; });

// A chattering receiver, asked for the position at any moment of its
// bursts: every delivered line is a whole sentence, never a tail.
TEST_F(GnssReceiverAtTheFarEnd, ChatterNeverDeliversAFragment) {
  scenario.gnss_mode = sim::GnssMode::chatter;
  attach();
  ASSERT_FALSE(line(positionReply()).empty());  // reception runs from here on
  for (int k = 0; k < 60; ++k) {
    pass((k * 37 % 100) * 167 * sim::kUs + 3 * kMs);  // all through a burst and between
    const std::string pos = line(positionReply());
    ASSERT_FALSE(pos.empty()) << k;
    EXPECT_TRUE(sim::nmea::valid(pos)) << k << ": " << pos;
  }
}

// ---------------- reading a PUBX,04 answer ----------------

struct Pubx04Case {
  const char* sentence;
  uint16_t year;
  uint8_t month, date, hour, minute, second;
};

class ParsePubx04 : public GnssLink, public ::testing::WithParamInterface<Pubx04Case> {};

TEST_P(ParsePubx04, RealReceiverAnswersGiveTheirTimeOfFix) {
  GPS::GPSFix fix;
  std::fill(std::begin(fix.msg), std::end(fix.msg), 0);
  const std::string s = std::string(GetParam().sentence) + "\r\n";
  std::copy(s.begin(), s.end(), fix.msg);
  ASSERT_EQ(gps.parsePUBX04(fix), 1);
  EXPECT_EQ(fix.TOF.year, GetParam().year);
  EXPECT_EQ(fix.TOF.month, GetParam().month);
  EXPECT_EQ(fix.TOF.date, GetParam().date);
  EXPECT_EQ(fix.TOF.hour, GetParam().hour);
  EXPECT_EQ(fix.TOF.minute, GetParam().minute);
  EXPECT_EQ(fix.TOF.second, GetParam().second);
  EXPECT_EQ(fix.TOF.milliSecond, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ParsePubx04,
    ::testing::Values(
        Pubx04Case{"$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18", 2014, 10, 13, 7, 38, 24},
        Pubx04Case{"$PUBX,04,180729.00,200821,497248.99,2171,18,-21669119,376.950,21*3E", 2021, 8, 20, 18, 7, 29}),
    [](const auto& info) { return "y" + std::to_string(info.param.year); });

TEST_F(GnssLink, ParsePubx04RefusesWhatIsNotAWholeTimeAnswer) {
  const std::string bad[] = {
      "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*19\r\n",  // checksum
      sim::nmea::sentence("PUBX,00,202920.00,1932.33821,N,15555.72641,W"),      // position
      "$PUBX,04,073824.00,131014,113903.99",                                    // cut short
      sim::nmea::sentence("PUBX,04,250000.00,131014,0.00,0,18,0,0.000,21"),     // no such hour
      sim::nmea::sentence("PUBX,04,073824.00,131314,0.00,0,18,0,0.000,21"),     // no such month
  };
  for (const std::string& s : bad) {
    GPS::GPSFix fix;
    std::fill(std::begin(fix.msg), std::end(fix.msg), 0);
    std::copy(s.begin(), s.end(), fix.msg);
    fix.TOF.hour = 42;
    EXPECT_EQ(gps.parsePUBX04(fix), 0) << s;
    EXPECT_EQ(fix.TOF.hour, 42) << s;
  }
}

}  // namespace
