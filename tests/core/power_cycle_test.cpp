// The board's power cycle: everything a test or the firmware can change on
// the simulated board comes back as the program found it, and what survives
// a real power cycle survives when asked to.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "profiler.h"
#include "sim/core/mcu.h"
#include "sim/instruments/ctd_sensor.h"
#include "sim/instruments/gnss_receiver.h"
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

template <class T>
std::string bytes(const T& regs) {
  std::ostringstream o;
  const auto* p = reinterpret_cast<const unsigned char*>(&regs);
  for (std::size_t i = 0; i < sizeof regs; ++i) o << int(p[i]) << ',';
  return o.str();
}

// Everything observable of the board, one labelled line each.
std::string snapshot() {
  sim::sdcard();  // built on first use: its detect line belongs to the picture
  std::ostringstream o;
  auto& m = sim::mcu();
  o << "now " << m.now() << "\nsystick " << m.systick_period() << "\nprigroup " << m.priority_grouping()
    << "\nprimask " << m.primask() << "\ndeadline " << m.deadline() << "\nevents " << m.events_run() << '\n';
  for (int irq = sim::Mcu::kFirstIrq; irq < sim::Mcu::kNumIrqs; ++irq)
    if (m.raw_priority(irq) != 0 || (irq >= 0 && m.irq_enabled(irq)) || m.is_pending(irq) || m.handled_count(irq))
      o << "irq " << irq << ' ' << m.raw_priority(irq) << m.irq_enabled(irq) << m.is_pending(irq)
        << m.handled_count(irq) << '\n';
  o << "RCC " << bytes(hw_RCC) << "\nPWR " << bytes(hw_PWR) << "\nGPIO " << bytes(hw_GPIOA) << bytes(hw_GPIOC)
    << bytes(hw_GPIOI) << "\nUSART " << bytes(hw_USART1) << bytes(hw_USART2) << "\nDMA " << bytes(hw_DMA1_Stream0)
    << bytes(hw_DMA1_Stream1) << bytes(hw_DMA1_Stream2) << "\nRTC " << bytes(hw_RTC) << "\nSDMMC "
    << bytes(hw_SDMMC1) << '\n';
  const auto& b = sim::board();
  o << "leds " << b.led_initialised[0] << b.led_initialised[1] << b.led_on[0] << b.led_on[1] << b.led_changes
    << "\nmpu " << b.mpu_enabled << b.mpu_control << b.mpu_region[1].configured << "\npins " << b.pins.size()
    << ' ' << b.gpio_writes << "\nsetups " << b.uarts.size() << b.dmas.size() << "\nhal " << b.hal_initialised
    << b.profiler_started << '\n';
  const auto& c = sim::clocks();
  o << "clocks " << c.hsi_on << c.csi_on << c.hse_on << c.hsi48_on << c.lsi_on << c.lse_on << c.pll.on
    << c.sysclk_source << c.div.ahb << c.div.apb1 << c.flash_latency << c.pll_lock_fails << c.supply
    << c.supply_locked << '\n';
  for (int line = 0; line < sim::Exti::kLines; ++line)
    o << "exti " << line << sim::exti().armed(line) << sim::exti().pending(line) << sim::exti().edges_taken(line)
      << '\n';
  auto& r = sim::rtc();
  const sim::Calendar cal = r.now();
  o << "rtc " << r.clock_hz() << ' ' << r.initialised() << r.async_prediv() << '/' << r.sync_prediv() << ' '
    << int(cal.year) << '-' << int(cal.month) << '-' << int(cal.date) << ' ' << int(cal.weekday) << ' '
    << int(cal.hours) << ':' << int(cal.minutes) << ':' << int(cal.seconds) << '\n';
  for (int i = 0; i < sim::kDmaStreams; ++i) {
    auto& s = sim::dma1_stream(i);
    o << "dma " << i << s.enabled() << s.remaining() << s.tcif() << s.htif() << s.teif() << s.transfers_started()
      << s.bytes_moved() << s.config().request << '\n';
  }
  for (int n : {1, 2}) {
    auto& u = sim::uart(n);
    o << "uart " << n << u.enabled() << u.settings().baud << u.far_settings().baud << u.far_powered()
      << u.far_busy() << (u.peer() != nullptr) << u.sent_text() << '|' << u.chars_received() << u.overruns()
      << u.enables().rxneie << '\n';
  }
  auto& sd = sim::sdcard();
  o << "sd " << sd.has_medium() << sd.present() << int(sd.state()) << sd.wide_bus() << sd.high_speed()
    << sd.power_lost() << sd.block_reads() << sd.block_writes() << sd.read_commands()
    << int(sd.pending_completion()) << sd.timing().program << ' ' << sd.faults().full_at << ' '
    << sd.faults().write_errors_from << ' ' << sd.faults().power_cut.after_writes << '\n';
  auto& g = sim::gnss_receiver();
  o << "gnss " << sim::gnss_mode_name(g.scenario().gnss_mode) << g.scenario().start_utc_unix << g.polls_heard()
    << g.replies_sent() << "\nctd " << sim::ctd_sensor().silent() << sim::ctd_sensor().pressure()
    << sim::ctd_sensor().profiling() << sim::ctd_sensor().commands_heard() << '\n';
  o << "hal tick " << HAL_GetTick() << " core " << SystemCoreClock << '\n';
  return o.str();
}

// As the program found the board, before any test ran.
const std::string atStart = snapshot();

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
  ASSERT_NE(snapshot(), atStart);
  sim::power_cycle();
  EXPECT_EQ(snapshot(), atStart);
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
