// The states' checks of the receiver's replies on virtual time: a time
// reply that may not set the clock, and a position reply that is not the
// position, are refused with their error and asked for again.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "InitPlatformState.h"
#include "RecoveryState.h"
#include "instruments/link_fixture.h"
#include "sim/instruments/nmea.h"
#include "sim/periph/rtc_model.h"

namespace {

using namespace linktest;

// A receiver that answers each poll with the next scripted bytes, 50 ms
// after the poll's line end.
class ScriptedReceiver : public sim::UartPeer {
 public:
  std::deque<std::string> answers;
  std::vector<Nanos> polls;

  void on_char(std::uint8_t c) override {
    heard_ += static_cast<char>(c);
    if (c != '\n') return;
    if (heard_.rfind("$PUBX,0", 0) == 0) {
      polls.push_back(now());
      if (!answers.empty()) {
        const std::string a = answers.front();
        answers.pop_front();
        sim::mcu().schedule_in(50 * kMs, [a] { sim::uart(1).far_send(a); });
      }
    }
    heard_.clear();
  }

 private:
  std::string heard_;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class StateReplies : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    sim::uart(1).attach(&receiver);
  }
  void TearDown() override { sim::uart(1).attach(nullptr); }

  // Runs the state's actions once per 10 ms cycle until done() or the limit.
  template <class State, class Done>
  std::string cycles(State& s, Done done, Nanos limit) {
    testing::internal::CaptureStdout();
    const Nanos end = now() + limit;
    while (now() < end) {
      s.doStateActions();
      if (done()) break;
      pass(10 * kMs);
    }
    return testing::internal::GetCapturedStdout();
  }

  ScriptedReceiver receiver;
};

const std::string kTime = "$PUBX,04,142230.00,050321,483750.00,2147,18,495205,342.504,21*16\r\n";
const std::string kPosition =
    "$PUBX,00,142230.00,1000.00000,S,14000.00000,W,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0*42\r\n";

struct TimeCase {
  const char* name;
  std::string first;         // refused
  std::string second;        // sets the clock
  const char* aboutToSet;    // what setTime is handed
  friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

class InitPlatformTime : public StateReplies, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(InitPlatformTime, ARefusedReplyIsAskedForAgainAndTheNextSetsTheClock) {
  testing::internal::CaptureStdout();
  InitPlatformState s("InitPlatform", -1);
  s.doStateEntry();
  testing::internal::GetCapturedStdout();
  receiver.answers = {GetParam().first, GetParam().second};
  const Nanos t0 = now();
  const std::string out = cycles(s, [] { return sim::rtc().now().year != 0; }, 3 * kSec);
  EXPECT_EQ(count(out, "**Error: invalid GNSS time reply, requesting again\n"), 1u) << out;
  EXPECT_NE(out.find("gps1.getTime msg: " + GetParam().first + "\n**Error: invalid GNSS time reply"), std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string("About to set: ") + GetParam().aboutToSet + "\n"), std::string::npos) << out;
  // The first query goes out at once; the second in the cycle after the
  // refusal: the refused reply's last byte, then the next 10 ms cycle.
  ASSERT_EQ(receiver.polls.size(), 2u);
  const Nanos ct = sim::uart(1).settings().char_time();
  EXPECT_EQ(receiver.polls[0] - t0, 13 * ct);
  const Nanos firstIn = receiver.polls[0] + 50 * kMs + GetParam().first.size() * ct;
  const Nanos cycleAfter = t0 + ((firstIn - t0) / (10 * kMs) + 2) * 10 * kMs;
  EXPECT_EQ(receiver.polls[1], cycleAfter + 13 * ct);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, InitPlatformTime,
    ::testing::Values(
        TimeCase{"NoChecksum", "$PUBX,04,040000.00,050321,483750.00,2147,18,495205,342.504,21\r\n", kTime,
                 " 3- 5-2021  14:22:30"},
        TimeCase{"LeapSecond", sim::nmea::sentence("PUBX,04,235960.00,311216,0.00,1930,17,0,0.000,21"),
                 sim::nmea::sentence("PUBX,04,000000.00,010117,0.00,1930,18,0,0.000,21"), " 1- 1-2017   0: 0: 0"},
        TimeCase{"ThirtyFirstOfFebruary", sim::nmea::sentence("PUBX,04,120000.00,310221,0.00,2147,18,0,0.000,21"),
                 kTime, " 3- 5-2021  14:22:30"},
        TimeCase{"NoLeapDayIn2021", sim::nmea::sentence("PUBX,04,120000.00,290221,0.00,2147,18,0,0.000,21"),
                 sim::nmea::sentence("PUBX,04,120000.00,290224,0.00,2147,18,0,0.000,21"), " 2-29-2024  12: 0: 0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PositionCase {
  const char* name;
  std::string first;  // taken for the reply, and refused
  friend void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }
};

class RecoveryPosition : public StateReplies, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(RecoveryPosition, WhatIsNotThePositionIsRefusedAndAskedForAgain) {
  testing::internal::CaptureStdout();
  GPS1::getInstance().initGPS_UART();
  RecoveryState s("Recovery", -1);
  testing::internal::GetCapturedStdout();
  receiver.answers = {GetParam().first, kPosition};
  const std::string out = cycles(s, [] { return false; }, 1 * kSec);
  EXPECT_EQ(count(out, "**Error: invalid GNSS position reply, requesting again\n"), 1u) << out;
  EXPECT_EQ(count(out, "Recovery next action: moving to finishGetPosition\n"), 1u) << out;
  EXPECT_NE(out.find("Recovery state gps1.getPosition msg: " + GetParam().first +
                     "\n**Error: invalid GNSS position reply, requesting again\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Recovery state gps1.getPosition msg: " + kPosition +
                     "\nRecovery next action: moving to finishGetPosition\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(receiver.polls.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RecoveryPosition,
    ::testing::Values(PositionCase{"FragmentOfATimeAnswer", "30.00,050321,483750.00,2147,18,495205,342.504,21*16\r\n"},
                      PositionCase{"WrongChecksum", kPosition.substr(0, kPosition.size() - 4) + "43\r\n"},
                      PositionCase{"NoChecksum", kPosition.substr(0, kPosition.size() - 5) + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A late answer to the time query is a whole sentence of another kind: it
// is passed over within the request, and the position that follows it is
// taken on the one query, with nothing refused.
TEST_F(StateReplies, RecoveryPassesOverALateTimeAnswer) {
  testing::internal::CaptureStdout();
  GPS1::getInstance().initGPS_UART();
  RecoveryState s("Recovery", -1);
  testing::internal::GetCapturedStdout();
  receiver.answers = {kTime + kPosition};
  const std::string out = cycles(s, [] { return false; }, 1 * kSec);
  EXPECT_EQ(count(out, "**Error"), 0u) << out;
  EXPECT_NE(out.find("Recovery state gps1.getPosition msg: " + kPosition +
                     "\nRecovery next action: moving to finishGetPosition\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(receiver.polls.size(), 1u);
}

// The time answer to an earlier request still on the wire when Recovery
// asks for the position: its tail is skipped, and the position answer is
// the reply, with no error.
TEST_F(StateReplies, ATimeAnswerInFlightWhenRecoveryAsksIsNotTakenForThePosition) {
  testing::internal::CaptureStdout();
  GPS1::getInstance().initGPS_UART();
  RecoveryState s("Recovery", -1);
  GPS1 earlier = GPS1::getInstance();
  uint8_t msg[128];
  ASSERT_EQ(earlier.getTime(msg), 0);  // reception runs from here on
  testing::internal::GetCapturedStdout();
  receiver.answers = {std::string(), kPosition};  // the time query's answer is injected below
  pass(20 * kMs);
  sim::uart(1).inject(kTime);
  pass(30 * kMs);  // some 29 characters of it are in
  const std::string out = cycles(s, [] { return false; }, 1 * kSec);
  EXPECT_EQ(out.find("**Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("Recovery state gps1.getPosition msg: " + kPosition +
                     "\nRecovery next action: moving to finishGetPosition\n"),
            0u)
      << out;
  EXPECT_EQ(receiver.polls.size(), 2u);
}

}  // namespace
