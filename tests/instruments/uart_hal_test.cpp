// The host UART and DMA driver on the USART and DMA models, on virtual time:
// frame timing, blocking transfers and their time-outs, interrupt reception,
// DMA transmission, receive errors, and what the driver refuses. The
// driver's notifications are this file's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/core/mcu.h"
#include "sim/periph/board.h"
#include "sim/periph/dma_model.h"
#include "sim/periph/uart_model.h"
#include "stm32h7xx_hal.h"

namespace {

UART_HandleTypeDef huart;
DMA_HandleTypeDef hdma;

struct Notes {
  int rx = 0, tx = 0, txHalf = 0, error = 0;
  uint32_t errorCode = 0;
  bool rearm = false;  // the completion callback arms the next one-byte reception
  uint8_t* rearmBuf = nullptr;
  sim::Nanos txAt = 0;
  HAL_UART_StateTypeDef gStateAtTx = 0;
} notes;

}  // namespace

extern "C" {
void HAL_UART_RxCpltCallback(UART_HandleTypeDef* h) {
  ++notes.rx;
  if (notes.rearm) HAL_UART_Receive_IT(h, notes.rearmBuf, 1);
}
void HAL_UART_TxCpltCallback(UART_HandleTypeDef* h) {
  ++notes.tx;
  notes.txAt = sim::mcu().now();
  notes.gStateAtTx = h->gState;
}
void HAL_UART_TxHalfCpltCallback(UART_HandleTypeDef*) { ++notes.txHalf; }
void HAL_UART_ErrorCallback(UART_HandleTypeDef* h) {
  ++notes.error;
  notes.errorCode = h->ErrorCode;
}
void USART1_IRQHandler(void) { HAL_UART_IRQHandler(&huart); }
void DMA1_Stream1_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma); }
void SysTick_Handler(void) { HAL_IncTick(); }
}

namespace {

using sim::kMs;
using sim::Nanos;

// What reaches the far end, and when.
struct RecordingPeer : sim::UartPeer {
  std::string got;
  std::vector<Nanos> at;
  void on_char(std::uint8_t c) override {
    got += static_cast<char>(c);
    at.push_back(sim::mcu().now());
  }
};

class UartHal : public ::testing::Test {
 protected:
  void SetUp() override {
    // This file's own notes and handles start afresh with every test.
    notes = Notes{};
    huart = UART_HandleTypeDef{};
    hdma = DMA_HandleTypeDef{};
    sim::mcu().set_deadline(3600 * sim::kSec);
    HAL_Init();
    __HAL_RCC_USART1_CLK_ENABLE();
    __HAL_RCC_DMA1_CLK_ENABLE();
    sim::uart(1).attach(&peer);
  }

  HAL_StatusTypeDef initUart(uint32_t baud = 9600) {
    huart.Instance = USART1;
    huart.Init.BaudRate = baud;
    huart.Init.WordLength = UART_WORDLENGTH_8B;
    huart.Init.StopBits = UART_STOPBITS_1;
    huart.Init.Parity = UART_PARITY_NONE;
    huart.Init.Mode = UART_MODE_TX_RX;
    const HAL_StatusTypeDef st = HAL_UART_Init(&huart);
    HAL_NVIC_EnableIRQ(USART1_IRQn);
    return st;
  }

  void initDma() {
    hdma.Instance = DMA1_Stream1;
    hdma.Init.Request = DMA_REQUEST_USART1_TX;
    hdma.Init.Direction = DMA_MEMORY_TO_PERIPH;
    hdma.Init.MemInc = DMA_MINC_ENABLE;
    hdma.Init.Mode = DMA_NORMAL;
    ASSERT_EQ(HAL_DMA_Init(&hdma), HAL_OK);
    __HAL_LINKDMA(&huart, hdmatx, hdma);
    HAL_NVIC_EnableIRQ(DMA1_Stream1_IRQn);
  }

  static Nanos charTime() { return sim::uart(1).settings().char_time(); }
  static Nanos now() { return sim::mcu().now(); }

  RecordingPeer peer;
};

TEST_F(UartHal, NineThousandSixHundredBaudEightN1TakesAboutOnePointZeroFourMsPerCharacter) {
  ASSERT_EQ(initUart(), HAL_OK);
  EXPECT_NEAR(static_cast<double>(charTime()), 1041667.0, 1000.0);
  EXPECT_EQ(sim::uart(1).far_settings().char_time(), 1041667u);
}

TEST_F(UartHal, BlockingTransmitPutsEachCharacterOnTheWireInTurn) {
  ASSERT_EQ(initUart(), HAL_OK);
  const Nanos t0 = now();
  const uint8_t text[] = "ABC";
  EXPECT_EQ(HAL_UART_Transmit(&huart, text, 3, 100), HAL_OK);
  EXPECT_EQ(now() - t0, 3 * charTime());  // returns when the last stop bit is out
  EXPECT_EQ(sim::uart(1).sent_text(), "ABC");
  ASSERT_EQ(peer.at.size(), 3u);
  EXPECT_EQ(peer.at[0] - t0, charTime());
  EXPECT_EQ(peer.at[2] - t0, 3 * charTime());
  EXPECT_EQ(huart.gState, HAL_UART_STATE_READY);
}

// A long run sends without end: the model keeps only the latest characters,
// and counts them all.
TEST_F(UartHal, WhatTheChipSentIsKeptInBoundedMemoryAndCountedWhole) {
  ASSERT_EQ(initUart(), HAL_OK);
  constexpr std::size_t kKept = sim::UartModel::kSentKept;
  std::vector<uint8_t> text(3 * kKept + 7);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  // HAL transfers are at most 65,535 characters: send in slices.
  const auto send = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += 4096) {
      const auto n = static_cast<uint16_t>(std::min<std::size_t>(4096, to - i));
      ASSERT_EQ(HAL_UART_Transmit(&huart, text.data() + i, n, 10000), HAL_OK);
    }
  };
  send(0, kKept);
  EXPECT_EQ(sim::uart(1).sent_text(), std::string(text.begin(), text.begin() + kKept));
  send(kKept, text.size());
  const std::string kept = sim::uart(1).sent_text();
  EXPECT_GE(kept.size(), kKept);
  EXPECT_LT(kept.size(), 2 * kKept);
  EXPECT_EQ(kept, std::string(text.end() - static_cast<std::ptrdiff_t>(kept.size()), text.end()));
  EXPECT_EQ(sim::uart(1).chars_sent(), text.size());
  sim::uart(1).clear_sent();
  EXPECT_EQ(sim::uart(1).sent_text(), "");
  EXPECT_EQ(sim::uart(1).chars_sent(), 0u);
}

TEST_F(UartHal, BlockingReceiveWaitsItsWholeTimeOutForASilentLine) {
  ASSERT_EQ(initUart(), HAL_OK);
  uint8_t b = 0x55;
  const uint32_t t0 = HAL_GetTick();
  EXPECT_EQ(HAL_UART_Receive(&huart, &b, 1, 1000), HAL_TIMEOUT);
  EXPECT_GE(HAL_GetTick() - t0, 1000u);
  EXPECT_LE(HAL_GetTick() - t0, 1002u);
  EXPECT_EQ(b, 0x55);
  EXPECT_EQ(huart.RxState, HAL_UART_STATE_READY);
}

TEST_F(UartHal, BlockingReceiveReturnsWhenTheCharacterHasArrived) {
  ASSERT_EQ(initUart(), HAL_OK);
  const Nanos t0 = now();
  sim::uart(1).inject_at(t0 + 5 * kMs, "Z");
  uint8_t b = 0;
  EXPECT_EQ(HAL_UART_Receive(&huart, &b, 1, 1000), HAL_OK);
  EXPECT_EQ(b, 'Z');
  EXPECT_EQ(now(), t0 + 5 * kMs + sim::uart(1).far_settings().char_time());
}

TEST_F(UartHal, BlockingReceiveMeetsAPendingOverrunWithAnErrorAtOnce) {
  ASSERT_EQ(initUart(), HAL_OK);
  sim::uart(1).inject("AB");  // nobody reads: A waits in the register, B is lost
  sim::mcu().advance_by(3 * kMs);
  ASSERT_TRUE(sim::uart(1).ore());

  uint8_t b = 0;
  EXPECT_EQ(HAL_UART_Receive(&huart, &b, 1, 1000), HAL_OK);
  EXPECT_EQ(b, 'A');
  const Nanos t0 = now();
  EXPECT_EQ(HAL_UART_Receive(&huart, &b, 1, 1000), HAL_TIMEOUT);
  EXPECT_EQ(now(), t0);
  EXPECT_EQ(huart.ErrorCode, HAL_UART_ERROR_ORE);
  EXPECT_FALSE(sim::uart(1).ore());
  EXPECT_EQ(huart.RxState, HAL_UART_STATE_READY);
}

TEST_F(UartHal, ArmedReceptionRefusesASecondAndGoesOnIntoItsOwnBuffer) {
  ASSERT_EQ(initUart(), HAL_OK);
  uint8_t first = 0, second = 0;
  EXPECT_EQ(HAL_UART_Receive_IT(&huart, &first, 1), HAL_OK);
  EXPECT_EQ(HAL_UART_Receive_IT(&huart, &second, 1), HAL_BUSY);
  uint8_t blocking = 0;
  EXPECT_EQ(HAL_UART_Receive(&huart, &blocking, 1, 10), HAL_BUSY);
  sim::uart(1).inject("Q");
  sim::mcu().advance_by(2 * kMs);
  EXPECT_EQ(first, 'Q');
  EXPECT_EQ(second, 0);
  EXPECT_EQ(notes.rx, 1);
  EXPECT_EQ(huart.RxState, HAL_UART_STATE_READY);
}

TEST_F(UartHal, ACharacterWaitingWhenReceptionIsArmedIsTakenAtOnce) {
  ASSERT_EQ(initUart(), HAL_OK);
  sim::uart(1).inject("K");
  sim::mcu().advance_by(2 * kMs);
  uint8_t b = 0;
  ASSERT_EQ(HAL_UART_Receive_IT(&huart, &b, 1), HAL_OK);
  EXPECT_EQ(b, 'K');
  EXPECT_EQ(notes.rx, 1);
}

// The receiver timeout counts bit times of the programmed rate from the end
// of each character: the line silent for 20 of them after the last one
// ends an interrupt reception with HAL_UART_ERROR_RTO, once per silence.
TEST_F(UartHal, ReceiverTimeoutEndsAReceptionAfterItsBitTimesOfSilence) {
  ASSERT_EQ(initUart(), HAL_OK);
  ASSERT_EQ(HAL_UART_ReceiverTimeout_Config(&huart, 20), HAL_OK);
  ASSERT_EQ(HAL_UART_EnableReceiverTimeout(&huart), HAL_OK);
  uint8_t b = 0;
  notes.rearm = true;
  notes.rearmBuf = &b;
  ASSERT_EQ(HAL_UART_Receive_IT(&huart, &b, 1), HAL_OK);
  const Nanos t0 = now();
  sim::uart(1).inject("AB");
  const Nanos lastIn = t0 + 2 * sim::uart(1).far_settings().char_time();
  const Nanos bit = static_cast<Nanos>(1e9 / sim::uart(1).settings().baud + 0.5);
  sim::mcu().advance_to(lastIn + 20 * bit - 2 * sim::kUs);
  EXPECT_EQ(notes.rx, 2);
  EXPECT_EQ(notes.error, 0);  // one character time after "A" was not silence enough
  sim::mcu().advance_to(lastIn + 20 * bit + 2 * sim::kUs);
  EXPECT_EQ(notes.error, 1);
  EXPECT_EQ(notes.errorCode, HAL_UART_ERROR_RTO);
  EXPECT_EQ(huart.RxState, HAL_UART_STATE_READY);  // the reception has ended
  sim::mcu().advance_by(100 * kMs);
  EXPECT_EQ(notes.error, 1);
  notes.rearm = false;
}

TEST_F(UartHal, DmaTransmissionEndsOnTheUartsTransmissionCompleteWithTheHandleReady) {
  ASSERT_EQ(initUart(), HAL_OK);
  initDma();
  static const uint8_t text[] = "HELLO";
  const Nanos t0 = now();
  ASSERT_EQ(HAL_UART_Transmit_DMA(&huart, text, 5), HAL_OK);
  EXPECT_EQ(HAL_UART_Transmit_DMA(&huart, text, 5), HAL_BUSY);
  EXPECT_EQ(HAL_UART_Transmit(&huart, text, 5, 100), HAL_BUSY);

  // The stream has handed over its last byte two characters before the end.
  sim::mcu().advance_to(t0 + 4 * charTime() - 1);
  EXPECT_EQ(hdma.State, HAL_DMA_STATE_READY);
  EXPECT_EQ(notes.tx, 0);
  EXPECT_EQ(huart.gState, HAL_UART_STATE_BUSY_TX);

  sim::mcu().advance_to(t0 + 5 * charTime());
  EXPECT_EQ(notes.tx, 1);
  EXPECT_EQ(notes.txAt, t0 + 5 * charTime());
  EXPECT_EQ(notes.gStateAtTx, HAL_UART_STATE_READY);
  EXPECT_EQ(notes.txHalf, 1);
  EXPECT_EQ(peer.got, "HELLO");
  EXPECT_EQ(HAL_UART_Transmit_DMA(&huart, text, 2), HAL_OK);
}

TEST_F(UartHal, DmaTransmissionWithoutALinkedStreamNeverEnds) {
  ASSERT_EQ(initUart(), HAL_OK);
  static const uint8_t text[] = "X";
  EXPECT_EQ(HAL_UART_Transmit_DMA(&huart, text, 1), HAL_OK);
  sim::mcu().advance_by(100 * kMs);
  EXPECT_EQ(sim::uart(1).sent_text(), "");
  EXPECT_EQ(huart.gState, HAL_UART_STATE_BUSY_TX);
  EXPECT_EQ(HAL_UART_Transmit(&huart, text, 1, 10), HAL_BUSY);
}

TEST_F(UartHal, ADmaTransferErrorIsNotifiedAndFreesTheHandle) {
  ASSERT_EQ(initUart(), HAL_OK);
  initDma();
  sim::dma1_stream(1).fail_next_transfer();
  static const uint8_t text[] = "ABC";
  EXPECT_EQ(HAL_UART_Transmit_DMA(&huart, text, 3), HAL_OK);
  sim::mcu().advance_by(10 * kMs);
  EXPECT_EQ(notes.error, 1);
  EXPECT_EQ(notes.errorCode & HAL_UART_ERROR_DMA, HAL_UART_ERROR_DMA);
  EXPECT_EQ(huart.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(notes.tx, 0);
  EXPECT_EQ(sim::uart(1).sent_text(), "");
}

TEST_F(UartHal, InterruptTransmissionSendsEveryByteThenNotifies) {
  ASSERT_EQ(initUart(), HAL_OK);
  static const uint8_t text[] = "fp\r";
  const Nanos t0 = now();
  ASSERT_EQ(HAL_UART_Transmit_IT(&huart, text, 3), HAL_OK);
  EXPECT_EQ(HAL_UART_Transmit_IT(&huart, text, 3), HAL_BUSY);
  sim::mcu().advance_by(10 * kMs);
  EXPECT_EQ(peer.got, "fp\r");
  EXPECT_EQ(notes.tx, 1);
  EXPECT_EQ(notes.txAt, t0 + 3 * charTime());
}

// Characters that came in while nobody listened: the first waits in the
// receive register, the next one overran it.
class UartOverrun : public UartHal {
 protected:
  void SetUp() override {
    UartHal::SetUp();
    ASSERT_EQ(initUart(), HAL_OK);
    sim::uart(1).inject("AB");
    sim::mcu().advance_by(3 * kMs);
    ASSERT_TRUE(sim::uart(1).ore());
  }
  uint8_t buf[4] = {};
};

TEST_F(UartOverrun, EndsAnInterruptReceptionAndIsNotified) {
  ASSERT_EQ(HAL_UART_Receive_IT(&huart, buf, 2), HAL_OK);
  EXPECT_EQ(buf[0], 'A');  // the waiting character is still delivered
  EXPECT_EQ(notes.error, 1);
  EXPECT_EQ(notes.errorCode, HAL_UART_ERROR_ORE);
  EXPECT_EQ(notes.rx, 0);
  EXPECT_EQ(huart.RxState, HAL_UART_STATE_READY);
  sim::uart(1).inject("C");
  sim::mcu().advance_by(3 * kMs);
  EXPECT_EQ(buf[1], 0);  // nothing listens any more
}

TEST_F(UartOverrun, LeavesAReceptionThatItsCompletionCallbackRestartedRunning) {
  // The restart inside the completion callback clears the error code before
  // the driver decides whether the error was blocking.
  notes.rearm = true;
  notes.rearmBuf = buf + 1;
  ASSERT_EQ(HAL_UART_Receive_IT(&huart, buf, 1), HAL_OK);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(notes.rx, 1);
  EXPECT_EQ(notes.error, 1);
  EXPECT_EQ(huart.RxState, HAL_UART_STATE_BUSY_RX);
  sim::uart(1).inject("C");
  sim::mcu().advance_by(3 * kMs);
  EXPECT_EQ(buf[1], 'C');
}

struct LineErrorCase {
  const char* name;
  std::uint8_t bits;
  uint32_t code;
};

class UartLineError : public UartHal, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(UartLineError, IsNotifiedAndReceptionGoesOnWithTheCharacter) {
  ASSERT_EQ(initUart(), HAL_OK);
  uint8_t buf[3] = {};
  ASSERT_EQ(HAL_UART_Receive_IT(&huart, buf, 3), HAL_OK);
  sim::uart(1).inject_errors(GetParam().bits, 1);
  sim::uart(1).inject("XYZ");
  sim::mcu().advance_by(5 * kMs);
  EXPECT_EQ(notes.error, 1);
  EXPECT_EQ(notes.errorCode, GetParam().code);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "XYZ");
  EXPECT_EQ(notes.rx, 1);
}

INSTANTIATE_TEST_SUITE_P(Errors, UartLineError,
                         ::testing::Values(LineErrorCase{"framing", sim::kRxFraming, HAL_UART_ERROR_FE},
                                           LineErrorCase{"noise", sim::kRxNoise, HAL_UART_ERROR_NE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartHal, AWrongBaudRateReadsFramingErrorsAndGarbage) {
  ASSERT_EQ(initUart(19200), HAL_OK);
  uint8_t b = 0;
  ASSERT_EQ(HAL_UART_Receive_IT(&huart, &b, 1), HAL_OK);
  sim::uart(1).inject("A");
  sim::mcu().advance_by(3 * kMs);
  EXPECT_EQ(notes.error, 1);
  EXPECT_EQ(notes.errorCode, HAL_UART_ERROR_FE);
  EXPECT_NE(b, 'A');
  static const uint8_t text[] = "A";
  EXPECT_EQ(HAL_UART_Transmit(&huart, text, 1, 10), HAL_OK);
  EXPECT_NE(peer.got, "A");
}

TEST_F(UartHal, AnUnclockedUsartTakesItsSetUpButSendsNothing) {
  hw_RCC.APB2ENR &= ~RCC_APB2ENR_USART1EN;
  ASSERT_EQ(initUart(), HAL_OK);
  static const uint8_t text[] = "A";
  EXPECT_EQ(HAL_UART_Transmit(&huart, text, 1, 10), HAL_TIMEOUT);
  EXPECT_EQ(sim::uart(1).sent_text(), "");
}

TEST_F(UartHal, SetUpFailsForARateTheDividerCannotMake) {
  EXPECT_EQ(initUart(0), HAL_ERROR);
  EXPECT_EQ(initUart(10'000'000), HAL_ERROR);
  ASSERT_EQ(sim::board().uarts.size(), 2u);
  EXPECT_EQ(sim::board().uarts[0].result, HAL_ERROR);
  EXPECT_EQ(sim::board().uarts[0].usart, 1);
}

TEST_F(UartHal, AFarEndWithoutPowerNeitherHearsNorSends) {
  ASSERT_EQ(initUart(), HAL_OK);
  sim::uart(1).cut_power();
  sim::uart(1).inject("A");
  static const uint8_t text[] = "B";
  EXPECT_EQ(HAL_UART_Transmit(&huart, text, 1, 10), HAL_OK);
  uint8_t b = 0;
  EXPECT_EQ(HAL_UART_Receive(&huart, &b, 1, 10), HAL_TIMEOUT);
  EXPECT_EQ(peer.got, "");
  EXPECT_EQ(sim::uart(1).sent_text(), "B");  // it did leave the chip
}

// Its power failing mid-character, the far end sends nothing more of what it
// had queued; powered again, its next character takes its whole time.
TEST_F(UartHal, AFarEndThatLosesPowerMidCharacterStartsAfreshWhenBack) {
  ASSERT_EQ(initUart(), HAL_OK);
  auto& u = sim::uart(1);
  const Nanos c = u.far_settings().char_time();
  const Nanos start = now();
  u.inject("AB");
  sim::mcu().advance_by(c / 2);
  u.cut_power();
  u.restore_power();
  u.inject("C");
  sim::mcu().advance_to(start + c / 2 + c - 1);
  EXPECT_EQ(u.chars_received(), 0u);
  sim::mcu().advance_to(start + c / 2 + c);
  EXPECT_EQ(u.chars_received(), 1u);
  sim::mcu().advance_by(10 * c);
  EXPECT_EQ(u.chars_received(), 1u);
  uint8_t b = 0;
  EXPECT_EQ(HAL_UART_Receive(&huart, &b, 1, 0), HAL_OK);
  EXPECT_EQ(b, 'C');
}

}  // namespace
