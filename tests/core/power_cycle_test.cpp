// The board's power cycle: everything a test or the firmware can change on
// the simulated board comes back as the program found it, and what survives
// a real power cycle survives when asked to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "profiler.h"
#include "sim/core/device.h"
#include "sim/core/mcu.h"
#include "sim/instruments/ctd_sensor.h"
#include "sim/instruments/gnss_receiver.h"
#include "sim/instruments/gnss_replay.h"
#include "sim/instruments/scenario.h"
#include "sim/periph/board.h"
#include "sim/periph/clock_tree.h"
#include "sim/periph/dma_model.h"
#include "sim/periph/exti.h"
#include "sim/periph/power.h"
#include "sim/periph/rtc_model.h"
#include "sim/periph/sdcard.h"
#include "sim/periph/uart_model.h"
#include "stm32h7b3i_discovery.h"
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

namespace sim {
void update_rtc_clock();  // the host clock controller's, after RCC_BDCR changes
}

namespace {
int ticks = 0;
}

extern "C" void SysTick_Handler(void) {
  ++ticks;
  HAL_IncTick();
}

namespace {

using sim::kMs;
using sim::kSec;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Every device of the board as the program found it, before any test ran.
const sim::BoardState atStart = sim::devices().save();

// Uses every part of the board the way the firmware and the tests do.
void useEverything() {
  auto& m = sim::mcu();
  m.set_deadline(3600 * kSec);
  HAL_Init();
  BSP_LED_Init(LED2);
  BSP_LED_Init(LED3);
  BSP_LED_On(LED3);
  HAL_MPU_Enable(4);
  InitializeInstrumentingProfiler();
  auto& c = sim::clocks();
  c.pll.on = c.lsi_on = c.hsi48_on = true;
  c.div.apb1 = 2;
  c.pll_lock_fails = true;
  hw_PWR.CR1 |= PWR_CR1_DBP;
  hw_RCC.BDCR |= RCC_BDCR_RTCEN | (2u << RCC_BDCR_RTCSEL_Pos);
  sim::update_rtc_clock();
  sim::rtc().program(127, 249, false);
  sim::rtc().set_date(21, 3, 5, 5);
  sim::rtc().set_time(14, 22, 33);

  sim::attach_instruments(sim::InstrumentScenario{});
  sim::ctd_sensor().set_pressure(12.5);
  std::vector<sim::GnssReplay::Epoch> recording;
  sim::GnssReplay::parse("$GPRMC,073824.00,A,1932.33821,N,15555.72641,W,0.1,,131014,,,A*7B\r\n", recording,
                         nullptr);
  sim::gnss_replay().start(std::move(recording), 80 * kMs);
  __HAL_RCC_USART1_CLK_ENABLE();
  __HAL_RCC_USART2_CLK_ENABLE();
  __HAL_RCC_DMA1_CLK_ENABLE();
  UART_HandleTypeDef h{};
  h.Instance = USART2;
  h.Init.BaudRate = 9600;
  h.Init.WordLength = UART_WORDLENGTH_8B;
  h.Init.Mode = UART_MODE_TX_RX;
  HAL_UART_Init(&h);
  const uint8_t fp[] = "fp\r";
  HAL_UART_Transmit(&h, fp, 3, 100);
  sim::uart(1).inject_at(m.now() + 5 * kMs, "$GPRMC");
  sim::uart(1).cut_power();
  sim::dma1_stream(0).configure({42, true, true, false, 0});
  sim::dma1_stream(0).fail_next_transfer();
  sim::exti().configure(3, 'A', true, false);

  sim::sdcard().attach_memory(1024);
  sim::SdFaults faults;
  faults.timing.program = 5 * kMs;
  faults.full_at = 512;
  sim::sdcard().set_faults(faults);
  BSP_SD_Init(0);
  BSP_SD_DetectITConfig(0);
  sim::sdcard().update_faults([](sim::SdFaults& f) {
    f.power_cut.after_writes = 1;
    f.write_errors_from = 0;
    f.pulled_at = 800 * kMs;
  });

  m.schedule_in(500 * kMs, [] { ADD_FAILURE() << "an event of the old power ran after the power cycle"; });
  m.advance_by(20 * kMs);
}

TEST(PowerCycle, PutsTheWholeBoardBackAsTheProgramFoundIt) {
  useEverything();
  ASSERT_THAT(sim::differences(atStart, sim::devices().save()), Not(IsEmpty()));
  sim::power_cycle();
  EXPECT_THAT(sim::differences(atStart, sim::devices().save()), IsEmpty());
}

// A model is one registration: its fields and its reset. A reset that
// forgets a field is caught by the same comparison, by name.
struct Forgetful {
  int kept = 0;
  int forgotten = 0;
  void describe(sim::FieldList& f) {
    f("kept", kept);
    f("forgotten", forgotten);
  }
  void reset(const sim::Reset& r) {
    if (r.phase == sim::ResetPhase::reset) kept = 0;
  }
};

TEST(PowerCycle, CatchesAFieldTheResetMisses) {
  Forgetful model;
  const sim::Device device("forgetful", model);
  const sim::BoardState before = sim::devices().save();
  model.kept = 1;
  model.forgotten = 2;
  sim::power_cycle();
  EXPECT_EQ(model.kept, 0);
  EXPECT_THAT(sim::differences(before, sim::devices().save()), ElementsAre("forgetful.forgotten: 0 -> 2"));
}

// The portable HAL's own state reaches the board's comparison through its
// plain-typed field list, by name.
TEST(PowerCycle, ComparesTheHalsOwnState) {
  sim::power_cycle();
  const sim::BoardState before = sim::devices().save();
  sim::mcu().set_deadline(3600 * kSec);
  HAL_Init();
  sim::mcu().advance_by(5 * kMs);
  sim::sdcard().attach_memory(1024);
  ASSERT_EQ(BSP_SD_Init(0), BSP_ERROR_NONE);
  const auto d = sim::differences(before, sim::devices().save());
  const auto hal = [&d](const std::string& field) {
    for (const std::string& line : d)
      if (line.rfind(field + ":", 0) == 0) return line;
    return std::string("no difference in ") + field;
  };
  EXPECT_EQ(hal("HAL core.uwTickPrio"), "HAL core.uwTickPrio: 16 -> 15");
  EXPECT_THAT(hal("HAL core.uwTick"), StartsWith("HAL core.uwTick: 0 -> "));
  EXPECT_EQ(hal("BSP SD.interfaceReady"), "BSP SD.interfaceReady: false -> true");
  sim::power_cycle();
  EXPECT_EQ(HAL_GetTick(), 0u);
  EXPECT_THAT(sim::differences(before, sim::devices().save()), IsEmpty());
}

// Each device is registered once, so that a difference names one device.
TEST(PowerCycle, NamesEachDeviceOnce) {
  const std::vector<std::string> names = sim::devices().names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

// A device that comes or goes between two states is a difference too.
TEST(PowerCycle, ComparisonNamesADeviceThatCameOrWent) {
  const sim::BoardState without = sim::devices().save();
  Forgetful model;
  auto device = std::make_unique<sim::Device>("forgetful", model);
  const sim::BoardState with = sim::devices().save();
  EXPECT_THAT(sim::differences(without, with), ElementsAre("forgetful: new"));
  device.reset();
  EXPECT_THAT(sim::differences(with, sim::devices().save()), ElementsAre("forgetful: gone"));
}

// The same walk saves the board and puts it back, field for field.
TEST(PowerCycle, RestoresASavedBoard) {
  sim::mcu().set_deadline(3600 * kSec);
  sim::rtc().set_date(21, 3, 5, 5);
  const sim::BoardState saved = sim::devices().save();
  useEverything();
  ASSERT_THAT(sim::differences(saved, sim::devices().save()), Not(IsEmpty()));
  sim::devices().restore(saved);
  EXPECT_THAT(sim::differences(saved, sim::devices().save()), IsEmpty());
  EXPECT_EQ(sim::mcu().now(), 0u);
  EXPECT_EQ(sim::rtc().now().year, 21);
}

// A long field is shown from a little before where the two states part.
TEST(PowerCycle, ShowsWhereALongFieldDiffers) {
  struct Long {
    std::string text = std::string(300, 'a');
    void describe(sim::FieldList& f) { f("text", text); }
    void reset(const sim::Reset&) {}
  } model;
  const sim::Device device("long", model);
  const sim::BoardState before = sim::devices().save();
  model.text[200] = 'b';
  const auto d = sim::differences(before, sim::devices().save());
  ASSERT_EQ(d.size(), 1u);
  EXPECT_THAT(d[0], StartsWith("long.text: ...aaa"));
  EXPECT_THAT(d[0], HasSubstr("aaab"));
}

// Time restarts at 0 and what was due under the old power never comes; the
// vector table is back, so the HAL's tick runs the program's handler again.
TEST(PowerCycle, StartsTimeAfreshWithTheVectorTableInPlace) {
  useEverything();
  sim::mcu().set_vector(SysTick_IRQn, [] { ADD_FAILURE() << "a test's vector survived"; });
  sim::power_cycle();
  sim::mcu().set_deadline(3600 * kSec);
  ticks = 0;
  HAL_Init();
  sim::mcu().advance_by(1 * kSec);
  EXPECT_EQ(sim::mcu().now(), 1 * kSec);
  EXPECT_EQ(ticks, 1000);
  EXPECT_EQ(HAL_GetTick(), 1000u);
}

// A backup supply keeps the calendar and the RTC's clock selection; the
// calendar stands still while the board is off and until its oscillator
// runs again. A card left in the slot keeps its medium and faults but has to
// be started again.
TEST(PowerCycle, KeepsTheBackupDomainAndTheCardWhenAsked) {
  useEverything();
  sim::sdcard().update_faults([](sim::SdFaults& f) {
    f.power_cut.after_writes = 0;
    f.write_errors_from = sim::SdFaults::kNoSector;
    f.pulled_at = sim::SdFaults::kNever;
  });
  const uint8_t sector[512] = {0x55, 0xAA};
  sim::sdcard().poke(7, sector);
  const sim::Calendar before = sim::rtc().now();

  sim::PowerCycle keep;
  keep.keep_backup_domain = true;
  keep.keep_card = true;
  sim::power_cycle(keep);

  EXPECT_EQ(sim::mcu().now(), 0u);
  EXPECT_FALSE(sim::rtc().counting());
  EXPECT_TRUE(sim::rtc().initialised());
  EXPECT_EQ(sim::rtc().sync_prediv(), 249u);
  EXPECT_EQ(hw_RCC.BDCR & (RCC_BDCR_RTCEN | RCC_BDCR_RTCSEL), RCC_BDCR_RTCEN | (2u << RCC_BDCR_RTCSEL_Pos));
  sim::mcu().advance_by(10 * kSec);
  sim::Calendar after = sim::rtc().now();
  EXPECT_EQ(after.date, before.date);
  EXPECT_EQ(after.hours * 3600 + after.minutes * 60 + after.seconds,
            before.hours * 3600 + before.minutes * 60 + before.seconds);
  sim::clocks().lsi_on = true;  // the oscillator runs again: so does the calendar
  sim::update_rtc_clock();
  sim::mcu().advance_by(10 * kSec);
  after = sim::rtc().now();
  EXPECT_EQ(after.hours * 3600 + after.minutes * 60 + after.seconds,
            before.hours * 3600 + before.minutes * 60 + before.seconds + 10);

  auto& sd = sim::sdcard();
  EXPECT_TRUE(sd.present());
  EXPECT_EQ(sd.sectors(), 1024u);
  EXPECT_EQ(sd.state(), sim::SdCard::State::kOff);
  EXPECT_EQ(sd.timing().program, 5 * kMs);
  EXPECT_EQ(sd.faults().full_at, 512u);
  uint8_t back[512];
  sd.peek(7, back);
  EXPECT_EQ(std::memcmp(back, sector, sizeof back), 0);
}

}  // namespace
