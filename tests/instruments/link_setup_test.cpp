// Both links' set-up against the board's record of what the firmware
// applied: UART settings, pins, DMA channels, interrupt lines and clocks.
#include <gtest/gtest.h>

#include <vector>

#include "CTD1.h"
#include "GPS1.h"
#include "link_fixture.h"
#include "sim/periph/board.h"
#include "sim/periph/clock_tree.h"

namespace {

using namespace linktest;

class LinkSetUp : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    GPS1 gps = GPS1::getInstance();
    CTD1 ctd = CTD1::getInstance();
    gps.initGPS_UART();
    ctd.initCTD_UART();
  }
};

TEST_F(LinkSetUp, BothUartsRunAt9600Baud8N1TransmitAndReceive) {
  const auto& u = sim::board().uarts;
  ASSERT_EQ(u.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u[i].usart, i + 1);  // GNSS link first
    EXPECT_EQ(u[i].result, HAL_OK);
    EXPECT_EQ(u[i].baud, 9600u);
    EXPECT_EQ(u[i].word_length, 0u);
    EXPECT_EQ(u[i].stop_bits, 0u);
    EXPECT_EQ(u[i].parity, 0u);
    EXPECT_EQ(u[i].hw_flow_ctl, 0u);
    EXPECT_EQ(u[i].mode, 0xCu);
    EXPECT_EQ(u[i].over_sampling, 0u);
    EXPECT_EQ(u[i].one_bit_sampling, 0u);
    EXPECT_EQ(u[i].clock_prescaler, 0u);
    EXPECT_EQ(u[i].adv_feature_init, 0u);
    EXPECT_EQ(u[i].fifo_mode, 0u);
    EXPECT_FALSE(u[i].tx_dma_linked);  // linked after the UART's set-up
    EXPECT_FALSE(u[i].rx_dma_linked);
    const auto& line = sim::uart(i + 1).settings();
    EXPECT_NEAR(line.baud, 9600.0, 10.0);
    EXPECT_EQ(line.data_bits, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_EQ(line.stop_halves, 2u);
  }
}

TEST_F(LinkSetUp, PinsAreAlternateFunction7TransmitPushPullReceiveOpenDrain) {
  const sim::PinSetup want[] = {
      {'B', 0x40, 2, 0, 3, 7},
      {'B', 0x80, 0x12, 0, 3, 7},
      {'D', 0x20, 2, 0, 3, 7},
      {'D', 0x40, 0x12, 0, 3, 7},
  };
  const auto& pins = sim::board().pins;
  ASSERT_EQ(pins.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pins[i].port, want[i].port);
    EXPECT_EQ(pins[i].pin_mask, want[i].pin_mask);
    EXPECT_EQ(pins[i].mode, want[i].mode);
    EXPECT_EQ(pins[i].pull, want[i].pull);
    EXPECT_EQ(pins[i].speed, want[i].speed);
    EXPECT_EQ(pins[i].alternate, want[i].alternate);
  }
}

TEST_F(LinkSetUp, DmaChannelsOfTheGnssLinkAndTheCtdLinksTransmitChannel) {
  struct Want {
    int stream;
    uint32_t request, direction, priority;
  };
  // GNSS transmit, GNSS receive, then the CTD link's transmit channel.
  const Want want[] = {{1, 42, 0x40, 0}, {0, 41, 0, 0x20000}, {2, 44, 0x40, 0}};
  const auto& d = sim::board().dmas;
  ASSERT_EQ(d.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d[i].stream, want[i].stream);
    EXPECT_EQ(d[i].request, want[i].request);
    EXPECT_EQ(d[i].direction, want[i].direction);
    EXPECT_EQ(d[i].priority, want[i].priority);
    EXPECT_EQ(d[i].periph_inc, 0u);
    EXPECT_EQ(d[i].mem_inc, 0x400u);
    EXPECT_EQ(d[i].periph_align, 0u);
    EXPECT_EQ(d[i].mem_align, 0u);
    EXPECT_EQ(d[i].mode, 0u);
    EXPECT_EQ(d[i].fifo_mode, 0u);
    EXPECT_EQ(d[i].fifo_threshold, 3u);
    EXPECT_EQ(d[i].mem_burst, 0x800000u);
    EXPECT_EQ(d[i].periph_burst, 0x200000u);
    EXPECT_EQ(d[i].result, HAL_OK);
  }
}

TEST_F(LinkSetUp, GnssInterruptsAllPreemptAtZeroAndTheCtdLinksSitBelow) {
  auto& m = sim::mcu();
  struct Want {
    int irq;
    uint32_t preempt;
  };
  const Want want[] = {{USART1_IRQn, 0}, {DMA1_Stream0_IRQn, 0}, {DMA1_Stream1_IRQn, 0},
                       {USART2_IRQn, 1}, {DMA1_Stream2_IRQn, 1}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.irq);
    EXPECT_TRUE(m.irq_enabled(w.irq));
    EXPECT_EQ(m.preempt_priority(w.irq), w.preempt);
  }
  EXPECT_EQ(m.raw_priority(USART1_IRQn), 0u);  // never assigned: its reset value
  EXPECT_EQ(m.preempt_priority(SysTick_IRQn), 15u);
}

TEST_F(LinkSetUp, PeripheralClocksAreOn) {
  EXPECT_TRUE(hw_RCC.APB2ENR & RCC_APB2ENR_USART1EN);
  EXPECT_TRUE(hw_RCC.APB1LENR & RCC_APB1LENR_USART2EN);
  EXPECT_TRUE(hw_RCC.AHB4ENR & RCC_AHB4ENR_GPIOBEN);
  EXPECT_TRUE(hw_RCC.AHB4ENR & RCC_AHB4ENR_GPIODEN);
  EXPECT_TRUE(hw_RCC.AHB1ENR & RCC_AHB1ENR_DMA1EN);
}

// A kernel clock too slow for 9600 baud: the divider cannot be made and
// the UART's set-up fails.
class LinkSetUpFailure : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    sim::clocks().div.ahb = 512;
    sim::clocks().div.apb2 = 16;
  }
};

TEST_F(LinkSetUpFailure, StopsAtTheBreakpointWithoutADebugger) {
  EXPECT_EXIT(GPS1::getInstance().initGPS_UART(), ::testing::ExitedWithCode(70), "BKPT");
}

TEST_F(LinkSetUpFailure, GoesOnPastTheBreakpointUnderADebugger) {
  sim::board().debugger_attached = true;
  GPS1::getInstance().initGPS_UART();
  ASSERT_EQ(sim::board().uarts.size(), 1u);
  EXPECT_EQ(sim::board().uarts[0].result, HAL_ERROR);
  EXPECT_EQ(sim::board().dmas.size(), 2u);  // the rest of the set-up still ran
  EXPECT_TRUE(sim::mcu().irq_enabled(USART1_IRQn));
}

}  // namespace
