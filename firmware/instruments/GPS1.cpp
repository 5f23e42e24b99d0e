#include "GPS1.h"

#include "CTD1.h"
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
// not a line, so the request then takes the next whole one. A line is
// coming in when the last byte was not a line feed and came less than
// lineGapTicks ago (a byte takes about 1 ms at 9600 baud).
static volatile bool skipLineTail = false;
static volatile bool lastByteWasLF = true;
static volatile uint32_t lastByteTick = 0;
static const uint32_t lineGapTicks = 2;

static const uint8_t pubx04[] = "$PUBX,04*37\r\n";
static const uint8_t pubx00[] = "$PUBX,00*33\r\n";

GPS1& GPS1::getInstance() {
  static GPS1 instance;
  return instance;
}

GPS1::GPS1() : GPS() { rxtxInProgress = false; }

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
  msgReady = true;  // holds the interrupt off the buffer while it is cleared
  skipLineTail = !lastByteWasLF && HAL_GetTick() - lastByteTick < lineGapTicks;
  serialLine::clearLine(rxBuffer, msgBuffer, msgBufferIndex, msgReady);
  HAL_UART_Receive_IT(&hUART1, rxBuffer, 1);
  HAL_UART_Transmit_DMA(&hUART1, command, length);
  rxtxInProgress = true;
}

int8_t GPS1::getTime(uint8_t* msg) {
  if (!rxtxInProgress) {
    startRequest(pubx04, sizeof pubx04 - 1);
    return 0;
  }
  if (!msgReady) return 0;
  rxtxInProgress = false;
  for (size_t i = 0; i < serialLine::msgBufferSize; ++i) msg[i] = msgBuffer[i];
  return 1;
}

int8_t GPS1::getPosition(GPSFix& currentFix) {
  if (!rxtxInProgress) {
    startRequest(pubx00, sizeof pubx00 - 1);
    return 0;
  }
  if (!msgReady) return 0;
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

namespace {

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool digits(const uint8_t* p, size_t n, int& value) {
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  return true;
}

}  // namespace

// Reads the time of fix from a PUBX,04 answer in the fix's msg:
// "$PUBX,04,hhmmss.ss,ddmmyy,..." with a checksum that fits. Returns 1 and
// fills TOF when the sentence is whole and the values are a real date and
// time of day; otherwise 0, and the fix is left as it was.
uint8_t GPS1::parsePUBX04(GPSFix& currentFix) {
  static const char monthText[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const uint8_t prefix[] = "$PUBX,04,";
  const uint8_t* m = currentFix.msg;
  const size_t size = sizeof currentFix.msg;

  for (size_t i = 0; i < sizeof prefix - 1; ++i)
    if (m[i] != prefix[i]) return 0;

  size_t star = 1;
  uint8_t sum = 0;
  while (star < size && m[star] != '*') {
    if (m[star] == 0 || m[star] == '\r' || m[star] == '\n') return 0;
    sum = static_cast<uint8_t>(sum ^ m[star]);
    ++star;
  }
  if (star + 2 >= size) return 0;
  const int hi = hexValue(m[star + 1]);
  const int lo = hexValue(m[star + 2]);
  if (hi < 0 || lo < 0 || hi * 16 + lo != sum) return 0;

  // hhmmss.ss at 9, a comma at 18, ddmmyy at 19 and a comma after it.
  const uint8_t* t = m + 9;
  int hour, minute, second, centis, day, month, year;
  if (!digits(t, 2, hour) || !digits(t + 2, 2, minute) || !digits(t + 4, 2, second) || t[6] != '.' ||
      !digits(t + 7, 2, centis) || t[9] != ',' || !digits(t + 10, 2, day) || !digits(t + 12, 2, month) ||
      !digits(t + 14, 2, year) || t[16] != ',')
    return 0;
  if (hour > 23 || minute > 59 || second > 60 || day < 1 || day > 31 || month < 1 || month > 12) return 0;

  currentFix.TOF.year = static_cast<uint16_t>(2000 + year);
  currentFix.TOF.month = static_cast<uint8_t>(month);
  currentFix.TOF.date = static_cast<uint8_t>(day);
  currentFix.TOF.hour = static_cast<uint8_t>(hour);
  currentFix.TOF.minute = static_cast<uint8_t>(minute);
  currentFix.TOF.second = static_cast<uint8_t>(second);
  currentFix.TOF.milliSecond = static_cast<uint16_t>(centis * 10);
  currentFix.TOF.monthMMM = monthText[month - 1];
  return 1;
}

const volatile uint8_t* GPS1::linkMsgBuffer() { return msgBuffer; }
uint8_t GPS1::linkMsgBufferIndex() { return msgBufferIndex; }
bool GPS1::linkMsgReady() { return msgReady; }

// The UART driver's notifications, for both links: the CTD link's go to its
// own module.

// One byte has come in: the next reception is armed first, then the byte
// joins the line, unless it belongs to a tail being skipped.
extern "C" void HAL_UART_RxCpltCallback(UART_HandleTypeDef* huart) {
  if (huart == &hUART1) {
    HAL_UART_Receive_IT(&hUART1, rxBuffer, 1);
    const uint8_t byte = rxBuffer[0];
    if (skipLineTail) {
      if (byte == '\n') skipLineTail = false;
    } else {
      serialLine::storeByte(byte, msgBuffer, msgBufferIndex, msgReady);
    }
    lastByteWasLF = byte == '\n';
    lastByteTick = HAL_GetTick();
    return;
  }
  ctdLinkRxCplt(huart);
}

extern "C" void HAL_UART_TxCpltCallback(UART_HandleTypeDef* huart) {
  (void)huart;
  HAL_GPIO_WritePin(GPIOE, GPIO_PIN_1, GPIO_PIN_RESET);
}

// A receive error may have ended the reception inside the driver: arm it
// again, so that the line of a request in progress still completes. When
// the reception goes on, the driver refuses and nothing changes.
extern "C" void HAL_UART_ErrorCallback(UART_HandleTypeDef* huart) {
  if (huart == &hUART1) {
    HAL_UART_Receive_IT(&hUART1, rxBuffer, 1);
    return;
  }
  ctdLinkError(huart);
}

extern "C" void USART1_IRQHandler(void) { HAL_UART_IRQHandler(&hUART1); }

extern "C" void DMA1_Stream0_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_rx); }

extern "C" void DMA1_Stream1_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_tx); }
