// The recorded receiver: how a log is cut into epochs and paced, and what it
// says on the GNSS link, on virtual time, seen from the chip's pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/core/mcu.h"
#include "sim/instruments/gnss_replay.h"
#include "sim/instruments/nmea.h"
#include "sim/periph/uart_model.h"
#include "stm32h7xx.h"

namespace {

using sim::GnssReplay;
using sim::kMs;
using sim::kSec;
using sim::Nanos;

std::string s(const std::string& body) { return sim::nmea::sentence(body); }

std::string joined(const GnssReplay::Epoch& e) {
  std::string all;
  for (const auto& p : e.pieces) all += p;
  return all;
}

struct PaceCase {
  const char* what;
  std::string log;
  std::vector<Nanos> at;  // each epoch's start
};

TEST(GnssReplayLog, EpochsArePacedByTheirSentencesTimes) {
  const std::string untimed_a = s("GPGSA,A,3,03,06,,,,,,,,,,,1.88,1.02,1.58");
  const std::string untimed_b = s("GPGSV,1,1,02,03,51,063,41,06,22,128,33");
  const PaceCase cases[] = {
      {"a second apart, then two", s("GPRMC,120000.00,A,,,,,,,010622,,,A") + s("GPGGA,120000.00,,,,,0,00,,,,,,,") +
                                       s("GPRMC,120001.00,A,,,,,,,010622,,,A") + s("GPRMC,120003.00,A,,,,,,,010622,,,A"),
       {0, kSec, 3 * kSec}},
      {"tenths of a second", s("GPGGA,120000.00,,,,,0,00,,,,,,,") + s("GPGGA,120000.20,,,,,0,00,,,,,,,"),
       {0, 200 * kMs}},
      {"over midnight", s("GPRMC,235959.00,A,,,,,,,010622,,,A") + s("GPRMC,000000.00,A,,,,,,,020622,,,A"),
       {0, kSec}},
      {"a step back is one second", s("GPGGA,120005.00,,,,,0,00,,,,,,,") + s("GPGGA,120001.00,,,,,0,00,,,,,,,"),
       {0, kSec}},
      {"a gap over an hour is one second",
       s("GPGGA,120000.00,,,,,0,00,,,,,,,") + s("GPGGA,140000.00,,,,,0,00,,,,,,,"), {0, kSec}},
      {"no times: cut where the first kind comes again", untimed_a + untimed_b + untimed_a + untimed_b + untimed_a,
       {0, kSec, 2 * kSec}},
      {"GLL carries its time in field 5",
       s("GPGLL,3351.42720,S,15112.91860,E,120000.00,A,A") + s("GPGLL,3351.42720,S,15112.91860,E,120002.00,A,A"),
       {0, 2 * kSec}},
  };
  for (const auto& c : cases) {
    std::vector<GnssReplay::Epoch> epochs;
    std::string why;
    ASSERT_TRUE(GnssReplay::parse(c.log, epochs, &why)) << c.what << ": " << why;
    std::vector<Nanos> at;
    std::string all;
    for (const auto& e : epochs) {
      at.push_back(e.at);
      all += joined(e);
    }
    EXPECT_EQ(at, c.at) << c.what;
    EXPECT_EQ(all, c.log) << c.what << ": every byte is replayed";
  }
}

// A UBX frame's payload may hold "$" and line feeds: it stays one piece, and
// bytes that are neither sentence nor frame go out as they were recorded.
TEST(GnssReplayLog, UbxFramesAndStrayBytesAreKeptWhole) {
  const std::string frame = std::string("\xB5\x62\x01\x21\x04\x00", 6) + "$\n\r$" + std::string("\xAA\xBB", 2);
  const std::string log = "junk" + s("GPRMC,120000.00,A,,,,,,,010622,,,A") + frame + s("GPRMC,120001.00,A,,,,,,,010622,,,A");
  std::vector<GnssReplay::Epoch> epochs;
  ASSERT_TRUE(GnssReplay::parse(log, epochs, nullptr));
  ASSERT_EQ(epochs.size(), 2u);
  ASSERT_EQ(epochs[0].pieces.size(), 3u);
  EXPECT_EQ(epochs[0].pieces[0], "junk");
  EXPECT_EQ(epochs[0].pieces[2], frame);
  EXPECT_EQ(epochs[1].at, kSec);
}

TEST(GnssReplayLog, ALogWithoutAnySentenceOrAMissingFileIsRefusedWithItsReason) {
  std::vector<GnssReplay::Epoch> epochs;
  std::string why;
  EXPECT_FALSE(GnssReplay::parse("no receiver here\r\n", epochs, &why));
  EXPECT_EQ(why, "holds no NMEA sentence or UBX frame");
  EXPECT_FALSE(GnssReplay::load("/nonexistent/x.nmea", epochs, &why));
  EXPECT_EQ(why, "cannot read receiver recording /nonexistent/x.nmea: No such file or directory");
}

// The replay on USART1, with the chip's side set up directly on the model.
class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::mcu().set_deadline(3600 * kSec);
    hw_RCC.APB2ENR |= RCC_APB2ENR_USART1EN;
    ASSERT_TRUE(sim::uart(1).configure(sim::LineSettings{}, true, true));
  }

  void start(const std::string& log, Nanos latency = 50 * kMs) {
    std::vector<GnssReplay::Epoch> epochs;
    ASSERT_TRUE(GnssReplay::parse(log, epochs, nullptr));
    sim::gnss_replay().start(std::move(epochs), latency);
    sim::uart(1).attach(&sim::gnss_replay());
  }

  // Takes every character in time up to `until`, noting when each line ended.
  std::string chipReads(Nanos until) {
    auto& u = sim::uart(1);
    while (sim::mcu().now() < until) {
      const Nanos t = std::min({u.next_change(), sim::mcu().now() + u.far_settings().char_time() / 2, until});
      sim::mcu().advance_to(t);
      if (u.rxne()) {
        const char c = static_cast<char>(u.read_rdr());
        rx += c;
        if (c == '\n') line_ends.push_back(sim::mcu().now());
      }
    }
    std::string got;
    got.swap(rx);
    return got;
  }

  void chipSends(const std::string& text) {
    auto& u = sim::uart(1);
    std::size_t i = 0;
    while (i < text.size()) {
      if (u.txe()) u.write_tdr(static_cast<std::uint8_t>(text[i++]));
      else chipReads(std::min(u.next_change(), sim::mcu().now() + kMs));
    }
  }

  // The first line in text that starts with the prefix.
  static std::string line_of(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) + 1 - at);
  }

  std::string rx;
  std::vector<Nanos> line_ends;
};

TEST_F(Replay, EpochsGoOutAtTheirTimesAndPollsAreAnsweredFromTheLatestFix) {
  const std::string e0 = s("GPRMC,235959.00,A,3351.42720,S,15112.91860,E,0.021,,010622,,,A");
  const std::string e1 = s("GPRMC,000000.00,A,3351.42660,S,15112.91980,E,0.021,,020622,,,A");
  start(e0 + e1);
  // Sentences start on the wire at their epoch: each character 1.0417 ms.
  const Nanos ch = sim::uart(1).far_settings().char_time();
  EXPECT_EQ(chipReads(200 * kMs), e0);
  ASSERT_EQ(line_ends.size(), 1u);
  EXPECT_EQ(line_ends[0], static_cast<Nanos>(e0.size()) * ch);

  chipSends("$PUBX,04*37\r\n");
  const std::string t0 = chipReads(450 * kMs);
  EXPECT_EQ(t0.substr(0, 26), "$PUBX,04,235959.00,010622,") << t0;
  chipSends("$PUBX,00*33\r\n");
  const std::string p0 = chipReads(900 * kMs);
  EXPECT_EQ(p0.substr(0, 48), "$PUBX,00,235959.00,3351.42720,S,15112.91860,E,2.") << p0;
  EXPECT_EQ(sim::gnss_replay().epochs_sent(), 1u);

  // Past midnight, the next epoch's date and position.
  EXPECT_EQ(chipReads(1500 * kMs), e1);
  EXPECT_EQ(line_ends.back(), kSec + static_cast<Nanos>(e1.size()) * ch);
  chipSends("$PUBX,04*37\r\n");
  EXPECT_EQ(chipReads(2 * kSec).substr(0, 26), "$PUBX,04,000000.00,020622,");
  chipSends("$PUBX,00*33\r\n");
  EXPECT_NE(chipReads(3 * kSec).find(",3351.42660,S,15112.91980,E,"), std::string::npos);
  EXPECT_EQ(sim::gnss_replay().polls_heard(), 4u);

  // After the last epoch the line is quiet, and polls still have answers.
  EXPECT_EQ(chipReads(10 * kSec), "");
  chipSends("$PUBX,04*37\r\n");
  EXPECT_EQ(chipReads(11 * kSec).substr(0, 26), "$PUBX,04,000000.00,020622,");
}

// A GGA gives the time of day but not the date: a time poll waits for the
// first date and time, then is answered after the latency.
TEST_F(Replay, ATimePollBeforeAnyDateIsAnsweredOnceTheRecordingGivesOne) {
  const std::string e0 = s("GPGGA,120000.00,,,,,0,00,99.99,,,,,,");
  const std::string e1 = s("GPZDA,120001.00,01,06,2022,00,00");
  start(e0 + e1, 80 * kMs);
  chipReads(100 * kMs);
  chipSends("$PUBX,00*33\r\n");
  const std::string nofix = chipReads(400 * kMs);
  EXPECT_NE(nofix.find(",0000.00000,N,00000.00000,E,0.000,NF,"), std::string::npos) << nofix;
  chipSends("$PUBX,04*37\r\n");
  EXPECT_EQ(chipReads(kSec + 79 * kMs), e1);  // the epoch's own sentence first
  const std::string got = chipReads(2 * kSec);
  const std::string answer = line_of(got, "$PUBX,04,");
  EXPECT_EQ(answer.substr(0, 26), "$PUBX,04,120001.00,010622,") << got;
  EXPECT_TRUE(sim::nmea::valid(answer)) << answer;
  // Its first character started 80 ms after the epoch.
  const std::size_t answer_chars = answer.size();
  EXPECT_EQ(line_ends.back(), kSec + 80 * kMs + static_cast<Nanos>(answer_chars) *
                                                     sim::uart(1).far_settings().char_time());
}

}  // namespace
