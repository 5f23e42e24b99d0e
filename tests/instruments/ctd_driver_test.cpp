// The CTD link and its driver on virtual time, against the CTD model: the
// simulated pressure's exchange, arithmetic and text, the shared series,
// a silent sensor, and the continuous-profiling request end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CTD1.h"
#include "link_fixture.h"
#include "main.h"
#include "sim/instruments/ctd_sensor.h"

namespace {

using namespace linktest;

// Tests set scenario fields such as ctd_silent before attach(), which hands the scenario to the
// simulated instruments.
class CtdLink : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    CTD1::getInstance().initCTD_UART();
  }
  void attach() { sim::attach_instruments(scenario); }

  // Lets the tick counter reach k (the tick runs every millisecond).
  static void toTick(uint64_t k) {
    // k may not lie in the past. At tick 40 with k = 100, it passes 60 ms and then checks that the
    // counter reads exactly 100.
    ASSERT_LE(getSysTickCounter(), k);
    pass((k - getSysTickCounter()) * kMs);
    ASSERT_EQ(getSysTickCounter(), k);
  }

  // One exchange call, then the sample call at tick k; the sample's text.
  std::string sampleAtTick(CTD1& c, uint64_t k) {
    // The first call does the exchange and returns 0. The second, at tick k, returns 1 with the
    // sample's text in s.msg.
    CTD::CTDSample s;
    EXPECT_EQ(c.simGetPressure(s), 0);
    toTick(k);
    EXPECT_EQ(c.simGetPressure(s), 1);
    return cstr(s.msg, sizeof s.msg);
  }

  static std::string pressureField(const std::string& sampleText) {
    // In "S> \r SBE41cp \r   0.00" the pressure occupies indexes 15 to 20, giving "  0.00".
    // Shorter text is returned whole, so a failed check shows it.
    return sampleText.size() >= 21 ? sampleText.substr(15) : sampleText;
  }

  sim::InstrumentScenario scenario;
  CTD1 ctd = CTD1::getInstance();
};

TEST_F(CtdLink, ExchangeClearsTheSampleThenTheFirstSampleReadsZero) {
  attach();
  CTD::CTDSample sample;
  sample.pressure_dBar = 5.0;
  sample.tempDegC = 6.0;
  sample.salinityPPS = 7.0;
  sample.dtStamp.year = 2020;
  sample.dtStamp.monthMMM = "Jan";
  // 0xAA in every byte makes the zero check below prove that the exchange cleared the buffer.
  std::fill(std::begin(sample.msg), std::end(sample.msg), 0xAA);

  testing::internal::CaptureStdout();
  EXPECT_EQ(ctd.simGetPressure(sample), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "TX/RX CTD fast pressure\n");
  EXPECT_EQ(sample.pressure_dBar, 0.0);
  EXPECT_EQ(sample.tempDegC, 0.0);
  EXPECT_EQ(sample.salinityPPS, 0.0);
  EXPECT_EQ(sample.dtStamp.year, 0);
  EXPECT_EQ(sample.dtStamp.monthMMM, "na");
  EXPECT_TRUE(zeros(sample.msg, 0, 256));
  // Byte by byte: each echo came back before the next went out.
  EXPECT_EQ(sim::uart(2).sent_text(), "fp\r");
  // The buffer holds the three echoed bytes, then a NUL.
  EXPECT_EQ(text(CTD1::linkMsgBuffer(), 4), std::string("fp\r\0", 4));
  EXPECT_EQ(sim::ctd_sensor().last_command(), "fp");

  testing::internal::CaptureStdout();
  EXPECT_EQ(ctd.simGetPressure(sample), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Processing CTD msg\n");
  EXPECT_EQ(text(sample.msg, 21), "S> \r SBE41cp \r   0.00");
  EXPECT_TRUE(zeros(sample.msg, 21, 256));
  EXPECT_EQ(sample.pressure_dBar, 0.0);

  // The abstract pressure operation does nothing yet.
  const std::string before = text(sample.msg, 256);
  EXPECT_EQ(ctd.getPressure(sample), 0);
  EXPECT_EQ(text(sample.msg, 256), before);
}

TEST_F(CtdLink, ASample4000TicksAfterThePreviousReadsPointTwoHigher) {
  attach();
  const uint64_t t1 = 100;
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1)), "  0.00");
  // From these ticks the series rises 0.05 per 1000 ticks: 4000 ticks gives 0.20, and 1000 more
  // gives 0.25.
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1 + 4000)), "  0.20");
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1 + 4000 + 1000)), "  0.25");
}

TEST_F(CtdLink, PressureJustBelowOneHundredTakesItsFullStepAndThenStays) {
  attach();
  const uint64_t t1 = 50;
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1)), "  0.00");
  // 1998000 ticks at 0.05 per 1000 gives 99.90. The next sample, 4000 ticks later, adds the full
  // 0.20 to 100.10, and later samples stay at 100.10.
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1 + 1998000)), " 99.90");
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1 + 2002000)), "100.10");
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1 + 2006000)), "100.10");
  EXPECT_EQ(pressureField(sampleAtTick(ctd, t1 + 2206000)), "100.10");
}

TEST_F(CtdLink, TwoObjectsContinueOneRisingSeries) {
  attach();
  // Both copies of the instance continue one series: each sample, whichever object takes it, is
  // 0.20 above the last, 4000 ticks on.
  CTD1 a = ctd;
  CTD1 b = ctd;
  const uint64_t t1 = 20;
  EXPECT_EQ(pressureField(sampleAtTick(a, t1)), "  0.00");
  EXPECT_EQ(pressureField(sampleAtTick(b, t1 + 4000)), "  0.20");
  EXPECT_EQ(pressureField(sampleAtTick(a, t1 + 8000)), "  0.40");
  EXPECT_EQ(pressureField(sampleAtTick(b, t1 + 12000)), "  0.60");
}

TEST_F(CtdLink, ASilentSensorCostsEachReceiveItsFullSecondAndLeavesZeros) {
  scenario.ctd_silent = true;
  attach();
  CTD::CTDSample sample;
  const uint32_t t0 = HAL_GetTick();
  EXPECT_EQ(ctd.simGetPressure(sample), 0);
  const uint32_t took = HAL_GetTick() - t0;
  // Three waits of a full second each, with at most 10 ms left over for the rest.
  EXPECT_GE(took, 3000u);
  EXPECT_LE(took, 3010u);
  EXPECT_EQ(sim::uart(2).sent_text(), "fp\r");  // sent all the same
  EXPECT_EQ(text(CTD1::linkMsgBuffer(), 3), std::string(3, '\0'));
  EXPECT_EQ(ctd.simGetPressure(sample), 1);  // and the sample comes regardless
  EXPECT_EQ(text(sample.msg, 21), "S> \r SBE41cp \r   0.00");
}

TEST_F(CtdLink, ExchangesGoOnWhileTheSensorsLastAnswerIsStillOnTheLine) {
  attach();
  CTD::CTDSample sample;
  for (int i = 0; i < 5; ++i) {
    const uint32_t t0 = HAL_GetTick();
    EXPECT_EQ(ctd.simGetPressure(sample), 0);
    // The exchange returns within 20 ms even though the sensor's last answer may still be
    // arriving.
    EXPECT_LT(HAL_GetTick() - t0, 20u);
    pass(1000 * kMs);
    EXPECT_EQ(ctd.simGetPressure(sample), 1);
    pass(1000 * kMs);
  }
  EXPECT_EQ(sim::uart(2).sent_text(), "fp\rfp\rfp\rfp\rfp\r");
}

TEST_F(CtdLink, ContinuousProfilingCommandGoesOutAndItsReplyLineCompletesTheRequest) {
  attach();
  const Nanos t0 = now();
  EXPECT_EQ(ctd.setCPMode(), 0);
  // 14 character times, one for each byte of "startProfile5\r".
  pass(14 * sim::uart(2).settings().char_time());
  EXPECT_EQ(sim::uart(2).sent_text(), "startProfile5\r");
  EXPECT_LT(now() - t0, 20 * kMs);
  int calls = 0;
  // The request ends with 1 within 2 s, and only after more than one call.
  ASSERT_EQ(everyCycle([&] { return ctd.setCPMode(); }, 2 * kSec, &calls), 1);
  EXPECT_GT(calls, 1);
  EXPECT_TRUE(sim::ctd_sensor().profiling());
  EXPECT_EQ(cstr(const_cast<const uint8_t*>(CTD1::linkMsgBuffer()), 128),
            "startProfile5\rprofile started\r\n");

  // The link is free again for the blocking exchange.
  CTD::CTDSample sample;
  EXPECT_EQ(ctd.simGetPressure(sample), 0);
  EXPECT_EQ(sim::uart(2).sent_text(), "startProfile5\rfp\r");
  EXPECT_EQ(ctd.simGetPressure(sample), 1);
}

TEST_F(CtdLink, ContinuousProfilingRequestWaitsForeverOnASilentSensor) {
  scenario.ctd_silent = true;
  attach();
  // With no reply, 5 s of calls never end the request.
  EXPECT_EQ(everyCycle([&] { return ctd.setCPMode(); }, 5 * kSec), 0);
  EXPECT_EQ(sim::uart(2).sent_text(), "startProfile5\r");
}

TEST_F(CtdLink, AProfilingRequestInProgressIsFinishedByTheNextPressureCall) {
  attach();
  CTD::CTDSample sample;
  ASSERT_EQ(ctd.setCPMode(), 0);
  // setCPMode left the shared flag set, so this first pressure call returns the sample (1) rather
  // than starting an exchange (0).
  EXPECT_EQ(ctd.simGetPressure(sample), 1);  // the shared flag: this call produces the sample
  EXPECT_EQ(text(sample.msg, 21), "S> \r SBE41cp \r   0.00");
}

}  // namespace
