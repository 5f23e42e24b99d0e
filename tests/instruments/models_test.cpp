// The instrument models on their links, seen from the chip's pins: NMEA
// framing and the receiver's time arithmetic against real receivers'
// sentences, the receiver's answers in every scenario, and the CTD's
// serial behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/core/mcu.h"
#include "sim/instruments/ctd_sensor.h"
#include "sim/instruments/gnss_receiver.h"
#include "sim/instruments/nmea.h"
#include "sim/instruments/scenario.h"
#include "sim/periph/uart_model.h"
#include "stm32h7xx.h"

namespace {

using sim::kMs;
using sim::kSec;
using sim::Nanos;

// Sentences captured from u-blox receivers.
const char* const kRealPubx04a = "$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*18";
const char* const kRealPubx04b = "$PUBX,04,180729.00,200821,497248.99,2171,18,-21669119,376.950,21*3E";
const char* const kRealPubx00 =
    "$PUBX,00,202920.00,1932.33821,N,15555.72641,W,451.876,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,17,0,0*62";

std::vector<std::string> fields(const std::string& sentence) {
  std::string body;
  EXPECT_TRUE(sim::nmea::valid(sentence, &body)) << sentence;
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = body.find(',', start);
    out.push_back(body.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, lf - start + 1));
    start = lf + 1;
  }
  return out;
}

TEST(Nmea, RealReceiverSentencesAndTheTwoPollsCarryTheirChecksums) {
  for (const char* s : {kRealPubx04a, kRealPubx04b, kRealPubx00, "$PUBX,04*37", "$PUBX,00*33"})
    EXPECT_TRUE(sim::nmea::valid(s)) << s;
  EXPECT_EQ(sim::nmea::sentence("PUBX,04"), "$PUBX,04*37\r\n");
  EXPECT_EQ(sim::nmea::sentence("PUBX,00"), "$PUBX,00*33\r\n");
  EXPECT_FALSE(sim::nmea::valid("$PUBX,04,073824.00,131014,113903.99,1814,16,495176,342.504,21*19"));
  EXPECT_FALSE(sim::nmea::valid("$PUBX,04,073825.00,131014,113903.99,1814,16,495176,342.504,21*18"));
  EXPECT_FALSE(sim::nmea::valid("PUBX,04*37"));
}

struct WeekCase {
  const char* sentence;
  sim::nmea::Civil utc;
};

TEST(Nmea, UtcWeekTimeOfWeekAndLeapSecondsAgreeWithRealReceivers) {
  const WeekCase cases[] = {{kRealPubx04a, {2014, 10, 13, 7, 38, 24}},
                            {kRealPubx04b, {2021, 8, 20, 18, 7, 29}}};
  for (const auto& c : cases) {
    const auto f = fields(c.sentence);
    const std::int64_t t = sim::nmea::unix_from_civil(c.utc);
    const auto w = sim::nmea::utc_week_time(t);
    EXPECT_EQ(std::to_string(w.week), f[5]) << c.sentence;
    // The receiver stamps the epoch a hundredth early.
    EXPECT_NEAR(w.tow, std::stod(f[4]), 0.011) << c.sentence;
    EXPECT_EQ(std::to_string(sim::nmea::leap_seconds(t)), f[6]) << c.sentence;
    const auto back = sim::nmea::civil_from_unix(t);
    EXPECT_EQ(back.year, c.utc.year);
    EXPECT_EQ(back.day, c.utc.day);
  }
}

TEST(Nmea, PositionsPrintAsDegreesAndMinutesWithTheirHemisphere) {
  char h = 0;
  EXPECT_EQ(sim::nmea::nmea_lat(19.5389701667, &h), "1932.33821");
  EXPECT_EQ(h, 'N');
  EXPECT_EQ(sim::nmea::nmea_lon(-155.9287735, &h), "15555.72641");
  EXPECT_EQ(h, 'W');
  EXPECT_EQ(sim::nmea::nmea_lat(-0.0, &h), "0000.00000");
  EXPECT_EQ(sim::nmea::nmea_lat(-10.9999999999, &h), "1100.00000");  // no 60 minutes
  EXPECT_EQ(h, 'S');
}

// A character's time on the wire, to the nanosecond, halves up: worked out
// by hand for the links' formats, and the same as the frame length in bits
// over the rate, rounded, for every format at the rates a UART is set to.
TEST(LineTiming, CharacterTimeIsTheFrameOverTheRateToTheNearestNanosecond) {
  const struct {
    sim::LineSettings s;
    sim::Nanos ns;
  } hand[] = {
      {{9600, 8, false, false, 2}, 1'041'667},     // 10 bits: 1.0416666 ms
      {{115200, 8, false, false, 2}, 86'806},      // 86.8055 us
      {{9600, 8, true, false, 4}, 1'250'000},      // 8E2: 12 bits
      {{9600, 7, false, false, 3}, 989'583},       // 9.5 bits: 989.5833 us
      {{3, 8, false, false, 2}, 3'333'333'333},    // 10/3 s
      {{1'000'000, 8, false, false, 3}, 10'500},   // 10.5 us exactly
      {{2'000'000'000, 8, false, false, 3}, 5},    // 5.25 ns
      {{4'000'000'000u, 8, false, false, 2}, 3},   // 2.5 ns: half rounds up
  };
  for (const auto& c : hand) EXPECT_EQ(c.s.char_time(), c.ns) << c.s.baud << " " << c.s.data_bits;
  EXPECT_EQ(sim::LineSettings({0, 8, false, false, 2}).char_time(), sim::kNever);
  for (std::uint32_t baud : {300u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u, 57600u, 115200u, 230400u,
                             460800u, 921600u, 1'000'000u, 3'000'000u, 9601u, 9599u, 9360u, 9840u, 12'500'000u})
    for (int data_bits : {7, 8, 9})
      for (bool parity : {false, true})
        for (std::uint32_t stop_halves : {1u, 2u, 3u, 4u}) {
          const sim::LineSettings s{baud, data_bits, parity, false, stop_halves};
          EXPECT_EQ(s.char_time(), static_cast<sim::Nanos>(std::llround(s.frame_bits() * 1e9 / baud)))
              << baud << " " << data_bits << " " << parity << " " << stop_halves;
        }
}

// The receiver and the CTD on their links, with the chip's side of the
// UARTs set up directly on the models.
class Instruments : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::mcu().set_deadline(7200 * kSec);
    hw_RCC.APB2ENR |= RCC_APB2ENR_USART1EN;
    hw_RCC.APB1LENR |= RCC_APB1LENR_USART2EN;
    ASSERT_TRUE(sim::uart(1).configure(sim::LineSettings{}, true, true));
    ASSERT_TRUE(sim::uart(2).configure(sim::LineSettings{}, true, true));
    scenario.start_utc_unix = 1629482849;  // 2021-08-20T18:07:29Z
    scenario.lat_deg = 19.5389701667;
    scenario.lon_deg = -155.9287735;
  }

  void attach() { sim::attach_instruments(scenario); }

  // The chip's side of a link, taking every character in time: lets time
  // pass to the link's next change, half a character time at most (the
  // models start sending on timers of their own), and reads what came in.
  void step(int link, Nanos until) {
    auto& u = sim::uart(link);
    const Nanos t = std::min({u.next_change(), sim::mcu().now() + u.far_settings().char_time() / 2, until});
    sim::mcu().advance_to(t);
    if (u.rxne()) rx[link] += static_cast<char>(u.read_rdr());
  }

  // Sends text from the chip, one character after the other.
  void chipSends(int link, const std::string& text) {
    auto& u = sim::uart(link);
    std::size_t i = 0;
    while (i < text.size()) {
      if (u.txe()) u.write_tdr(static_cast<std::uint8_t>(text[i++]));
      else step(link, sim::kNever);
    }
  }

  // What the far end has sent since the last call, up to `until`.
  std::string chipReads(int link, Nanos until) {
    while (sim::mcu().now() < until) step(link, until);
    std::string got;
    got.swap(rx[link]);
    return got;
  }

  std::string rx[3];
  sim::InstrumentScenario scenario;
};

TEST_F(Instruments, ReceiverAnswersThePollsAfterItsLatencyFromItsOwnClock) {
  scenario.gnss_latency = 80 * kMs;
  attach();
  sim::mcu().advance_to(61 * kSec + 500 * kMs);
  chipSends(1, "$PUBX,04*37\r\n");
  std::string got = chipReads(1, sim::mcu().now() + 80 * kMs);
  EXPECT_EQ(got, "");  // the poll's last characters were still going out, then the latency
  got += chipReads(1, sim::mcu().now() + 500 * kMs);
  const auto f = fields(got);
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(f[0], "PUBX");
  EXPECT_EQ(f[1], "04");
  EXPECT_EQ(f[2], "180830.00");  // 18:07:29 + 61.5 s, the last whole second
  EXPECT_EQ(f[3], "200821");
  EXPECT_EQ(f[4], "497310.00");
  EXPECT_EQ(f[5], "2171");
  EXPECT_EQ(f[6], "18");
  EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
  EXPECT_EQ(sim::gnss_receiver().polls_heard(), 1u);

  chipSends(1, "$PUBX,00*33\r\n");
  got = chipReads(1, sim::mcu().now() + 500 * kMs);
  const auto p = fields(got);
  ASSERT_EQ(p.size(), 21u);
  EXPECT_EQ(p[1], "00");
  EXPECT_EQ(p[3], "1932.33821");
  EXPECT_EQ(p[4], "N");
  EXPECT_EQ(p[5], "15555.72641");
  EXPECT_EQ(p[6], "W");
  EXPECT_EQ(p[8], "G3");
}

TEST_F(Instruments, ReceiverIgnoresAPollWithAWrongChecksumOrNoLineEnd) {
  attach();
  chipSends(1, "$PUBX,04*38\r\n");
  chipSends(1, "$PUBX,00*33");
  EXPECT_EQ(chipReads(1, 2 * kSec), "");
  EXPECT_EQ(sim::gnss_receiver().polls_heard(), 0u);
}

TEST_F(Instruments, SilentReceiverNeverAnswers) {
  scenario.gnss_mode = sim::GnssMode::silent;
  attach();
  chipSends(1, "$PUBX,04*37\r\n");
  EXPECT_EQ(chipReads(1, 5 * kSec), "");
}

TEST_F(Instruments, ReceiverWithoutFixReportsNFAndZeroPositionUntilItHasOne) {
  scenario.gnss_mode = sim::GnssMode::nofix;
  scenario.gnss_nofix = 30 * kSec;
  attach();
  chipSends(1, "$PUBX,00*33\r\n");
  auto p = fields(chipReads(1, 2 * kSec));
  ASSERT_EQ(p.size(), 21u);
  EXPECT_EQ(p[3], "0000.00000");
  EXPECT_EQ(p[5], "00000.00000");
  EXPECT_EQ(p[8], "NF");
  EXPECT_EQ(p[18], "0");  // no satellites used
  sim::mcu().advance_to(30 * kSec);
  chipSends(1, "$PUBX,00*33\r\n");
  p = fields(chipReads(1, 32 * kSec));
  ASSERT_EQ(p.size(), 21u);
  EXPECT_EQ(p[3], "1932.33821");
  EXPECT_EQ(p[8], "G3");
}

TEST_F(Instruments, TwoGarbledAnswersInThreeFailTheirChecksumButKeepTheirShape) {
  scenario.gnss_mode = sim::GnssMode::garbled;
  attach();
  for (int i = 0; i < 6; ++i) {
    chipSends(1, "$PUBX,04*37\r\n");
    const std::string got = chipReads(1, sim::mcu().now() + kSec);
    EXPECT_EQ(sim::nmea::valid(got), i % 3 == 2) << got;
    EXPECT_EQ(got.rfind("$PUBX,04,", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
    EXPECT_EQ(got.find('\n'), got.size() - 1);
  }
}

TEST_F(Instruments, OverlongModeSendsARunWithoutALineFeedAheadOfTheAnswer) {
  scenario.gnss_mode = sim::GnssMode::overlong;
  attach();
  chipSends(1, "$PUBX,04*37\r\n");
  const std::string got = chipReads(1, 2 * kSec);
  ASSERT_GT(got.size(), 200u);
  EXPECT_EQ(got.find('\n'), got.size() - 1);
  EXPECT_TRUE(sim::nmea::valid(got.substr(200)));
}

TEST_F(Instruments, LongLinesModeSendsAThousandByteLineAheadOfTheAnswer) {
  scenario.gnss_mode = sim::GnssMode::longlines;
  attach();
  chipSends(1, "$PUBX,04*37\r\n");
  const auto got = lines(chipReads(1, 3 * kSec));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 1000u);
  EXPECT_TRUE(sim::nmea::valid(got[0]));
  EXPECT_EQ(got[1].rfind("$PUBX,04,", 0), 0u);
}

// UBX framing: sync, class, id, length, payload, Fletcher checksum.
TEST_F(Instruments, BinaryModeSendsOneToThreeUbxFramesWithoutALineFeedAheadOfTheAnswer) {
  scenario.gnss_mode = sim::GnssMode::binary;
  attach();
  for (int k = 0; k < 3; ++k) {
    chipSends(1, "$PUBX,04*37\r\n");
    const std::string got = chipReads(1, sim::mcu().now() + 2 * kSec);
    const std::size_t dollar = got.rfind("$PUBX,04,");
    ASSERT_NE(dollar, std::string::npos);
    EXPECT_TRUE(sim::nmea::valid(got.substr(dollar)));
    const std::string bin = got.substr(0, dollar);
    EXPECT_EQ(bin.find('\n'), std::string::npos);
    std::size_t at = 0;
    int frames = 0;
    while (at < bin.size()) {
      ASSERT_GE(bin.size() - at, 8u);
      EXPECT_EQ(static_cast<std::uint8_t>(bin[at]), 0xB5);
      EXPECT_EQ(static_cast<std::uint8_t>(bin[at + 1]), 0x62);
      const std::size_t len = static_cast<std::uint8_t>(bin[at + 4]) | static_cast<std::uint8_t>(bin[at + 5]) << 8;
      ASSERT_LE(at + 8 + len, bin.size());
      std::uint8_t a = 0, b = 0;
      for (std::size_t i = at + 2; i < at + 6 + len; ++i) {
        a = static_cast<std::uint8_t>(a + static_cast<std::uint8_t>(bin[i]));
        b = static_cast<std::uint8_t>(b + a);
      }
      EXPECT_EQ(static_cast<std::uint8_t>(bin[at + 6 + len]), a);
      EXPECT_EQ(static_cast<std::uint8_t>(bin[at + 7 + len]), b);
      at += 8 + len;
      ++frames;
    }
    EXPECT_EQ(frames, k + 1);
  }
}

// Timed events of a run switch the mood of a running receiver.
TEST_F(Instruments, MoodChangesWhileRunning) {
  scenario.gnss_mode = sim::GnssMode::chatter;
  attach();
  EXPECT_FALSE(chipReads(1, 1500 * kMs).empty());
  sim::gnss_receiver().set_mood(sim::GnssMode::silent);
  chipSends(1, "$PUBX,04*37\r\n");
  chipReads(1, 1600 * kMs);  // the sentence on the wire ends
  EXPECT_EQ(chipReads(1, 5 * kSec), "");
  sim::gnss_receiver().set_mood(sim::GnssMode::normal);
  chipSends(1, "$PUBX,04*37\r\n");
  const std::string got = chipReads(1, 6 * kSec);
  EXPECT_EQ(got.rfind("$PUBX,04,", 0), 0u) << got;
  EXPECT_EQ(got.find('\n'), got.size() - 1) << got;  // no chatter any more
  sim::gnss_receiver().set_mood(sim::GnssMode::chatter);
  const auto burst = lines(chipReads(1, 7 * kSec));
  ASSERT_FALSE(burst.empty());
  EXPECT_EQ(burst[0].substr(0, 6), "$GPGGA");
}

TEST_F(Instruments, ChatterIsTheFactoryDefaultSetEverySecondWithAnswersBetweenSentences) {
  scenario.gnss_mode = sim::GnssMode::chatter;
  attach();
  const std::string first = chipReads(1, 999 * kMs);  // from power-up on
  std::vector<std::string> ids;
  for (const auto& l : lines(first)) {
    EXPECT_TRUE(sim::nmea::valid(l)) << l;
    ids.push_back(l.substr(1, 5));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"GPGGA", "GPGLL", "GPGSA", "GPGSV", "GPGSV", "GPGSV", "GPRMC",
                                            "GPVTG"}));

  // A poll during a burst is answered after the sentence on the wire.
  const std::string burst = chipReads(1, kSec + 20 * kMs);
  chipSends(1, "$PUBX,04*37\r\n");
  const auto got = lines(burst + chipReads(1, 2 * kSec));
  std::size_t pubx = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(sim::nmea::valid(got[i])) << got[i];
    if (got[i].rfind("$PUBX,04,", 0) == 0) pubx = i;
  }
  EXPECT_GT(pubx, 0u);
  EXPECT_LT(pubx, got.size() - 1);
}

TEST(GnssModes, NamesReadBackAndUnknownNamesAreRefused) {
  for (auto m : {sim::GnssMode::normal, sim::GnssMode::silent, sim::GnssMode::nofix, sim::GnssMode::garbled,
                 sim::GnssMode::overlong, sim::GnssMode::longlines, sim::GnssMode::binary, sim::GnssMode::chatter}) {
    sim::GnssMode back = sim::GnssMode::normal;
    EXPECT_TRUE(sim::parse_gnss_mode(sim::gnss_mode_name(m), back));
    EXPECT_EQ(back, m);
  }
  sim::GnssMode m = sim::GnssMode::silent;
  EXPECT_FALSE(sim::parse_gnss_mode("loud", m));
  EXPECT_EQ(m, sim::GnssMode::silent);
}

TEST_F(Instruments, CtdEchoesEachCharacterAndAnswersFastPressureWithItsPrompt) {
  scenario.ctd_pressure_dbar = 12.25;
  attach();
  std::string got;
  for (char c : std::string("fp\r")) {
    chipSends(2, std::string(1, c));
    got += chipReads(2, sim::mcu().now() + 3 * kMs);  // sent, echoed, back
  }
  EXPECT_EQ(got, "fp\r");
  got += chipReads(2, sim::mcu().now() + kSec);
  EXPECT_EQ(got, "fp\r   12.25\r\nS>");
  EXPECT_EQ(sim::ctd_sensor().last_command(), "fp");
}

TEST_F(Instruments, CtdStartsProfilingOnItsCommand) {
  attach();
  chipSends(2, "startProfile5\r");
  EXPECT_EQ(chipReads(2, kSec), "startProfile5\rprofile started\r\nS>");
  EXPECT_TRUE(sim::ctd_sensor().profiling());
}

TEST_F(Instruments, SilentCtdNeitherEchoesNorAnswers) {
  scenario.ctd_silent = true;
  attach();
  chipSends(2, "fp\r");
  EXPECT_EQ(chipReads(2, 2 * kSec), "");
}

}  // namespace
