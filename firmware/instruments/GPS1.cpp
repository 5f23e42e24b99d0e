#include "GPS1.h"

#include "Pubx.h"
#include "SerialLine.h"

// The GNSS link: one set for the whole system, shared by every GPS1 copy.
// The receive interrupt writes the line buffer, its index and its flag
// behind the main loop's back, so those are read afresh on every access.
static UART_HandleTypeDef hUART1;
static DMA_HandleTypeDef hdma_tx;
static DMA_HandleTypeDef hdma_rx;
static uint8_t rxBuffer[serialLine::rxBufferSize];
static volatile uint8_t msgBuffer[serialLine::msgBufferSize];
static volatile uint8_t msgBufferIndex = 0;
static volatile bool msgReady = false;

// A request can start while the receiver is in the middle of a sentence
// (its periodic output, or the answer to an earlier request): that tail is
// not a line, so the request then skips it and takes the next whole one. A
// sentence is arriving from a byte other than a line feed until the line
// feed, or until the UART has seen the line silent for two character
// times: its receiver timeout counts them in bit times of the link itself,
// which the millisecond tick is too coarse to judge.
//
// Reception is not armed until the first request, so nothing is known of
// the line then: a receiver that talks from power-up may be in the middle
// of a sentence. The line counts as busy until a line end, or until the
// link has stayed silent for more than two character times after the
// arming (judged in whole ticks, so one more), or the first byte says
// otherwise. A receiver that talked before the arming leaves an overrun
// (see linkRxCplt).
static volatile bool lineArriving = true;
static volatile bool byteSinceArming = false;
static bool firstArming = true;
static bool armingJudged = false;
static uint32_t armingTick = 0;
static const uint32_t silentTicks = 3;
static volatile bool discarding = false;
static const uint32_t bitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
static const uint32_t lineGapBits = 2 * bitsPerCharacter;

// A query that has had no whole line back in this many milliseconds is sent
// again: a receiver that was not yet listening (it needs a second or more
// after power-up) or a query damaged on the line would otherwise leave the
// request waiting for ever. The receiver answers an input message within one
// second; its answer (at most the 128-byte line) and the query take another
// 150 ms at 9600 baud, and the rest is margin, so a healthy receiver is never
// asked twice. A receiver still sending what may be the answer is not asked
// again: the wait runs from its last byte when that came after the query.
// Only bytes of a line that has shown the answer's whole opening count, or
// a receiver that talks all the time would never be asked again.
static const uint32_t answerWaitMs = 1500;
static volatile uint32_t lastByteTick = 0;

// The opening of the answer the request in progress awaits: its query's
// "$PUBX,nn" and a comma.
static const uint32_t answerOpeningLength = 9;
static const uint8_t* volatile awaitedQuery = nullptr;
static volatile bool lineMayBeAnswer = true;

// A receiver in its factory setting sends a burst of its own sentences every
// second, and answers a query after the sentence under way. Were the first
// whole line after the query taken, it would be one of those every time, the
// request after it would start in step with the next, and the clock would
// never be set. So a whole sentence whose checksum fits and that is not the
// awaited one is the receiver talking, not an answer: it is passed over
// within the request. Anything else still completes the request as it came,
// so a damaged answer reaches the caller, which refuses it on the console.
static bool isAwaitedOpening(uint8_t byte, uint32_t position) {
  const uint8_t* query = awaitedQuery;
  if (query == nullptr) return true;
  const uint8_t expected = position + 1 < answerOpeningLength ? query[position] : ',';
  return byte == expected;
}

static const uint8_t pubx04[] = "$PUBX,04*37\r\n";
static const uint8_t pubx00[] = "$PUBX,00*33\r\n";

GPS1& GPS1::getInstance() {
  static GPS1 instance;
  return instance;
}

GPS1::GPS1() : GPS(), pendingQuery(pubx04), pendingQueryLength(sizeof pubx04 - 1), queryTick(0) {
  rxtxInProgress = false;
}

void GPS1::initGPS_UART() {
  GPIO_InitTypeDef GPIO_InitStruct = {};

  __HAL_RCC_USART1_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();

  GPIO_InitStruct.Pin = GPIO_PIN_6;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF7_USART1;
  HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_7;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_OD;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF7_USART1;
  HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);

  hUART1.Instance = USART1;
  hUART1.Init.BaudRate = 9600;
  hUART1.Init.WordLength = UART_WORDLENGTH_8B;
  hUART1.Init.StopBits = UART_STOPBITS_1;
  hUART1.Init.Parity = UART_PARITY_NONE;
  hUART1.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  hUART1.Init.Mode = UART_MODE_TX_RX;
  if (HAL_UART_Init(&hUART1) != HAL_OK) {
    __BKPT(0);
  }
  HAL_UART_ReceiverTimeout_Config(&hUART1, lineGapBits);
  HAL_UART_EnableReceiverTimeout(&hUART1);

  // Left at its reset priority, the highest.
  __NVIC_EnableIRQ(USART1_IRQn);

  __HAL_RCC_DMA1_CLK_ENABLE();

  hdma_tx.Instance = DMA1_Stream1;
  hdma_tx.Init.Request = DMA_REQUEST_USART1_TX;
  hdma_tx.Init.Direction = DMA_MEMORY_TO_PERIPH;
  hdma_tx.Init.PeriphInc = DMA_PINC_DISABLE;
  hdma_tx.Init.MemInc = DMA_MINC_ENABLE;
  hdma_tx.Init.PeriphDataAlignment = DMA_PDATAALIGN_BYTE;
  hdma_tx.Init.MemDataAlignment = DMA_MDATAALIGN_BYTE;
  hdma_tx.Init.Mode = DMA_NORMAL;
  hdma_tx.Init.Priority = DMA_PRIORITY_LOW;
  hdma_tx.Init.FIFOMode = DMA_FIFOMODE_DISABLE;
  hdma_tx.Init.FIFOThreshold = DMA_FIFO_THRESHOLD_FULL;
  hdma_tx.Init.MemBurst = DMA_MBURST_INC4;
  hdma_tx.Init.PeriphBurst = DMA_PBURST_INC4;
  HAL_DMA_Init(&hdma_tx);
  __HAL_LINKDMA(&hUART1, hdmatx, hdma_tx);

  hdma_rx.Instance = DMA1_Stream0;
  hdma_rx.Init.Request = DMA_REQUEST_USART1_RX;
  hdma_rx.Init.Direction = DMA_PERIPH_TO_MEMORY;
  hdma_rx.Init.PeriphInc = DMA_PINC_DISABLE;
  hdma_rx.Init.MemInc = DMA_MINC_ENABLE;
  hdma_rx.Init.PeriphDataAlignment = DMA_PDATAALIGN_BYTE;
  hdma_rx.Init.MemDataAlignment = DMA_MDATAALIGN_BYTE;
  hdma_rx.Init.Mode = DMA_NORMAL;
  hdma_rx.Init.Priority = DMA_PRIORITY_HIGH;
  hdma_rx.Init.FIFOMode = DMA_FIFOMODE_DISABLE;
  hdma_rx.Init.FIFOThreshold = DMA_FIFO_THRESHOLD_FULL;
  hdma_rx.Init.MemBurst = DMA_MBURST_INC4;
  hdma_rx.Init.PeriphBurst = DMA_PBURST_INC4;
  HAL_DMA_Init(&hdma_rx);
  __HAL_LINKDMA(&hUART1, hdmarx, hdma_rx);

  HAL_NVIC_SetPriority(DMA1_Stream0_IRQn, 0, 1);
  HAL_NVIC_EnableIRQ(DMA1_Stream0_IRQn);
  HAL_NVIC_SetPriority(DMA1_Stream1_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(DMA1_Stream1_IRQn);
}

// Reception is armed before the query goes out, so an answer that starts
// at once is not lost. A refused reception (still armed from before) or
// transmission (the previous query still going out) leaves the request
// started all the same: it completes on the next line.
void GPS1::startRequest(const uint8_t* command, uint16_t length) {
  awaitedQuery = command;
  serialLine::clearLine(rxBuffer, msgBuffer, msgBufferIndex, msgReady, discarding, lineArriving);
  if (firstArming) {
    firstArming = false;
    armingTick = HAL_GetTick();
  }
  HAL_UART_Receive_IT(&hUART1, rxBuffer, 1);
  HAL_UART_Transmit_DMA(&hUART1, command, length);
  rxtxInProgress = true;
  pendingQuery = command;
  pendingQueryLength = length;
  queryTick = HAL_GetTick();
}

// No byte since the first arming, for long enough: the link was silent,
// and the next byte starts a line. The ready flag holds the interrupt off
// while the judgement is made; a byte it holds off is a tail as before.
void GPS1::judgeFirstArming() {
  if (armingJudged || firstArming) return;
  if (byteSinceArming) {
    armingJudged = true;
    return;
  }
  if (HAL_GetTick() - armingTick <= silentTicks) return;
  armingJudged = true;
  msgReady = true;
  if (!byteSinceArming) {
    discarding = false;
    lineArriving = false;
  }
  msgReady = false;
}

// Sends the pending query again once the link has been quiet for its time.
// The line buffer is left alone, so a line already under way still
// completes, and reception is armed again in case an error ended it.
void GPS1::askAgainWhenUnanswered() {
  judgeFirstArming();
  const uint32_t now = HAL_GetTick();
  if (now - queryTick < answerWaitMs || now - lastByteTick < answerWaitMs) return;
  HAL_UART_Receive_IT(&hUART1, rxBuffer, 1);
  HAL_UART_Transmit_DMA(&hUART1, pendingQuery, pendingQueryLength);
  queryTick = HAL_GetTick();
}

int8_t GPS1::getTime(uint8_t* msg) {
  if (!rxtxInProgress) {
    startRequest(pubx04, sizeof pubx04 - 1);
    return 0;
  }
  if (!msgReady) {
    askAgainWhenUnanswered();
    return 0;
  }
  rxtxInProgress = false;
  for (size_t i = 0; i < serialLine::msgBufferSize; ++i) msg[i] = msgBuffer[i];
  return 1;
}

int8_t GPS1::getPosition(GPSFix& currentFix) {
  if (!rxtxInProgress) {
    startRequest(pubx00, sizeof pubx00 - 1);
    return 0;
  }
  if (!msgReady) {
    askAgainWhenUnanswered();
    return 0;
  }
  rxtxInProgress = false;
  for (size_t i = 0; i < serialLine::msgBufferSize; ++i) currentFix.msg[i] = msgBuffer[i];
  return 1;
}

int8_t GPS1::parseTime(GPSFix& currentFix) {
  (void)currentFix;
  return 0;
}

void GPS1::defineCommands() {}

void GPS1::logEngColNames() {}

// Reads the time of fix from a PUBX,04 answer in the fix's msg, by the
// rule the InitPlatform state sets the clock by. Returns 1 and fills TOF
// when the answer is taken; otherwise 0, and the fix is left as it was.
uint8_t GPS1::parsePUBX04(GPSFix& currentFix) {
  const size_t len = pubx::lineLength(currentFix.msg, serialLine::msgBufferSize);
  return pubx::readTime(currentFix.msg, len, currentFix.TOF) ? 1 : 0;
}

const volatile uint8_t* GPS1::linkMsgBuffer() { return msgBuffer; }
uint8_t GPS1::linkMsgBufferIndex() { return msgBufferIndex; }
bool GPS1::linkMsgReady() { return msgReady; }

bool GPS1::ownsLink(const UART_HandleTypeDef* huart) { return huart == &hUART1; }

// One byte has come in: the next reception is armed first, then the byte
// joins the line. Every sentence begins with "$".
//
// An overrun reported with the byte means characters were lost after it:
// the line under way is not whole, and what comes next is the rest of a
// sentence not seen from its start. The first arming always meets one when
// the receiver talked before it, with the byte left waiting from long
// before; without this the first request would take the tail of a sentence
// for a line. The error code is read before the next arming clears it.
void GPS1::linkRxCplt() {
  const bool lost = (hUART1.ErrorCode & HAL_UART_ERROR_ORE) != 0;
  HAL_UART_Receive_IT(&hUART1, rxBuffer, 1);
  const uint8_t byte = rxBuffer[0];
  byteSinceArming = true;
  const bool held = msgReady;
  const uint8_t position = msgBufferIndex;
  serialLine::storeByte(byte, msgBuffer, msgBufferIndex, msgReady, discarding, '$');
  lineArriving = byte != '\n';
  if (lost) {
    serialLine::dropLine(msgBuffer, msgBufferIndex, msgReady, discarding);
    lineArriving = true;
  }
  if (held) return;
  if (msgReady) {
    judgeCompletedLine(position + 1u);
    return;
  }
  const uint8_t stored = msgBufferIndex;
  if (stored == 1) lineMayBeAnswer = true;  // a line begins
  if (stored != 0 && stored <= answerOpeningLength && !isAwaitedOpening(byte, stored - 1u)) lineMayBeAnswer = false;
  if (lineMayBeAnswer && stored >= answerOpeningLength) lastByteTick = HAL_GetTick();
}

// Passes over a whole sentence of the receiver's own (interrupt context;
// the line has just completed, length bytes long).
void GPS1::judgeCompletedLine(uint32_t length) {
  if (lineMayBeAnswer || !pubx::checksumFits(msgBuffer, length)) return;
  for (uint32_t i = 0; i < length; ++i) msgBuffer[i] = 0;
  msgReady = false;
}

// A receive error may have ended the reception inside the driver: arm it
// again, so that the line of a request in progress still completes. When
// the reception goes on, the driver refuses and nothing changes. The
// receiver timeout ends reception the same way.
void GPS1::linkError(uint32_t errorCode) {
  if (errorCode & HAL_UART_ERROR_RTO) lineArriving = false;
  HAL_UART_Receive_IT(&hUART1, rxBuffer, 1);
}

extern "C" void USART1_IRQHandler(void) { HAL_UART_IRQHandler(&hUART1); }

extern "C" void DMA1_Stream0_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_rx); }

extern "C" void DMA1_Stream1_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_tx); }
