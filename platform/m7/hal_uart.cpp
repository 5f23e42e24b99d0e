// UART and DMA operations on the board's CMSDK UARTs: USART1 is UART1 (the
// GNSS link), USART2 is UART2 (the CTD link), each wired by the emulator to a
// character device. The UART has 8N1 framing only and a one-byte buffer each
// way. Like the STM32's USART, the receiver takes every character as it
// comes: one waits in the holding register until it is read, and those that
// arrive while it is full are lost (an overrun), so an instrument's unread
// chatter never piles up in the link. A DMA transmission is fed by the
// UART's transmit interrupt, standing in for the stream's requests; its end
// raises the stream's interrupt line, whose handler completes the transfer
// as the chip's DMA would.
#include "board.h"
#include "stm32h7xx_hal.h"

namespace {

board::CmsdkUart* uartOf(const UART_HandleTypeDef* h) {
  if (h == nullptr) return nullptr;
  if (h->Instance == USART1) return &board::uart(1);
  if (h->Instance == USART2) return &board::uart(2);
  return nullptr;
}

int rxLineOf(const UART_HandleTypeDef* h) {
  return h->Instance == USART1 ? board::kUartRxIrq[1] : board::kUartRxIrq[2];
}

int streamOf(const void* instance) {
  if (instance == DMA1_Stream0) return 0;
  if (instance == DMA1_Stream1) return 1;
  if (instance == DMA1_Stream2) return 2;
  return -1;
}

int indexOf(const UART_HandleTypeDef* h) { return h->Instance == USART1 ? 1 : 2; }

// The receiver's holding register, as the interrupt fills it: -1 when empty.
volatile int16_t held[3] = {-1, -1, -1};
volatile uint32_t overruns[3] = {0, 0, 0};
volatile bool itReception[3] = {false, false, false};

// The receiver timeout, timed on the tick: armed by each character, it
// fires once the line has been silent for the set number of bit times.
struct ReceiverTimeout {
  bool enabled;
  uint32_t bits;
  uint32_t baud;
  uint32_t lastCharTick;
  bool armed;  // a character has come since the last timeout
};
ReceiverTimeout rto[3] = {};
volatile bool rtoPending[3] = {false, false, false};

void charArrived(int k) {
  rto[k].lastCharTick = HAL_GetTick();
  rto[k].armed = true;
}

constexpr int kStreamLine[3] = {board::kIrqDma1Stream0, board::kIrqDma1Stream1, board::kIrqDma1Stream2};
volatile bool streamDone[3] = {false, false, false};

// Characters moved by the polled transfers and their time on the line (8N1:
// ten bits each), for the figures: on the chip the core spins through that
// time, here it spins for as long as the host's sockets take.
uint32_t polledCharCount = 0;
uint64_t polledLineNs = 0;

void countPolled(const UART_HandleTypeDef* h) {
  ++polledCharCount;
  if (h->Init.BaudRate != 0) polledLineNs += 10'000'000'000ULL / h->Init.BaudRate;
}

HAL_StatusTypeDef waitState(board::CmsdkUart& u, uint32_t mask, bool set, uint32_t start, uint32_t timeout) {
  while (((u.STATE & mask) != 0) != set) {
    if (timeout != HAL_MAX_DELAY && (timeout == 0 || HAL_GetTick() - start > timeout)) return HAL_TIMEOUT;
  }
  return HAL_OK;
}

// One character into the armed interrupt reception; the last ends it.
void deliver(UART_HandleTypeDef* h, uint8_t b) {
  *h->pRxBuffPtr++ = b;
  h->RxXferCount = static_cast<uint16_t>(h->RxXferCount - 1);
  if (h->RxXferCount == 0) {
    itReception[indexOf(h)] = false;
    h->RxState = HAL_UART_STATE_READY;
    HAL_UART_RxCpltCallback(h);
  }
}

void dmaTxComplete(DMA_HandleTypeDef* hdma) {
  auto* h = static_cast<UART_HandleTypeDef*>(hdma->Parent);
  h->TxXferCount = 0;
  h->gState = HAL_UART_STATE_READY;
  HAL_UART_TxCpltCallback(h);
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_TxCpltCallback(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_TxHalfCpltCallback(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_RxCpltCallback(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_ErrorCallback(UART_HandleTypeDef* huart) { (void)huart; }

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  board::CmsdkUart* u = uartOf(huart);
  if (u == nullptr) return HAL_ERROR;
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }
  if (huart->Init.BaudRate == 0 || huart->Init.WordLength != UART_WORDLENGTH_8B ||
      huart->Init.Parity != UART_PARITY_NONE || huart->Init.StopBits != UART_STOPBITS_1)
    return HAL_ERROR;
  const uint32_t div = board::kCoreHz / huart->Init.BaudRate;
  if (div < 16) return HAL_ERROR;
  u->CTRL = 0;
  u->BAUDDIV = div;
  uint32_t ctrl = 0;
  if (huart->Init.Mode & UART_MODE_TX) ctrl |= board::kUartCtrlTxEn;
  if (huart->Init.Mode & UART_MODE_RX) ctrl |= board::kUartCtrlRxEn | board::kUartCtrlRxInt;
  held[indexOf(huart)] = -1;
  itReception[indexOf(huart)] = false;
  rto[indexOf(huart)].baud = huart->Init.BaudRate;
  u->CTRL = ctrl;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  board::CmsdkUart* u = uartOf(huart);
  if (huart == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0 || u == nullptr) return HAL_ERROR;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  const uint32_t start = HAL_GetTick();
  for (uint16_t i = 0; i < Size; ++i) {
    if (waitState(*u, board::kUartStateTxFull, false, start, Timeout) != HAL_OK) {
      huart->gState = HAL_UART_STATE_READY;
      return HAL_TIMEOUT;
    }
    u->DATA = pData[i];
    countPolled(huart);
  }
  const HAL_StatusTypeDef st = waitState(*u, board::kUartStateTxFull, false, start, Timeout);
  huart->gState = HAL_UART_STATE_READY;
  return st;
}

HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  board::CmsdkUart* u = uartOf(huart);
  if (huart == nullptr || huart->RxState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0 || u == nullptr) return HAL_ERROR;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  const uint32_t start = HAL_GetTick();
  const int k = indexOf(huart);
  for (uint16_t i = 0; i < Size; ++i) {
    while (held[k] < 0) {
      if (Timeout != HAL_MAX_DELAY && (Timeout == 0 || HAL_GetTick() - start > Timeout)) {
        huart->RxState = HAL_UART_STATE_READY;
        return HAL_TIMEOUT;
      }
    }
    pData[i] = static_cast<uint8_t>(held[k]);
    held[k] = -1;
    countPolled(huart);
  }
  huart->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size) {
  board::CmsdkUart* u = uartOf(huart);
  if (huart == nullptr || huart->RxState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0 || u == nullptr) return HAL_ERROR;
  huart->pRxBuffPtr = pData;
  huart->RxXferSize = Size;
  huart->RxXferCount = Size;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  itReception[indexOf(huart)] = true;
  // A character already waiting is taken through the interrupt at once.
  if (held[indexOf(huart)] >= 0 || (u->STATE & board::kUartStateRxFull)) board::pend(rxLineOf(huart));
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_IT(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  (void)huart;
  (void)pData;
  (void)Size;
  return HAL_ERROR;  // not used by the firmware
}

HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  board::CmsdkUart* u = uartOf(huart);
  if (huart == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0 || u == nullptr) return HAL_ERROR;
  DMA_HandleTypeDef* hdma = huart->hdmatx;
  huart->pTxBuffPtr = pData;
  huart->TxXferSize = Size;
  huart->TxXferCount = Size;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  // Without a linked stream nothing moves the bytes and the handle stays busy.
  if (hdma == nullptr) return HAL_OK;
  if (hdma->State != HAL_DMA_STATE_READY || streamOf(hdma->Instance) < 0) {
    huart->ErrorCode = HAL_UART_ERROR_DMA;
    huart->gState = HAL_UART_STATE_READY;
    return HAL_ERROR;
  }
  hdma->State = HAL_DMA_STATE_BUSY;
  hdma->XferCpltCallback = dmaTxComplete;
  // The first byte goes at once; each transmit interrupt takes the next.
  u->CTRL |= board::kUartCtrlTxInt;
  if (!(u->STATE & board::kUartStateTxFull)) {
    const uint8_t b = *huart->pTxBuffPtr++;
    huart->TxXferCount = static_cast<uint16_t>(huart->TxXferCount - 1);
    u->DATA = b;
  }
  return HAL_OK;
}

void HAL_UART_IRQHandler(UART_HandleTypeDef* huart) {
  board::CmsdkUart* u = uartOf(huart);
  if (u == nullptr) return;
  const uint32_t pending = u->INTSTATUS;
  u->INTSTATUS = pending & (board::kUartIntRx | board::kUartIntTx);

  const int k = indexOf(huart);
  if (itReception[k] && held[k] >= 0) {
    const uint8_t b = static_cast<uint8_t>(held[k]);
    held[k] = -1;
    deliver(huart, b);
  }
  if (u->STATE & board::kUartStateRxFull) {
    const uint8_t b = static_cast<uint8_t>(u->DATA);
    charArrived(k);
    if (itReception[k]) deliver(huart, b);
    else if (held[k] < 0) held[k] = b;
    else overruns[k] = overruns[k] + 1;
  }
  if (rtoPending[k]) {
    rtoPending[k] = false;
    // The timeout ends an interrupt reception with its error.
    if (itReception[k]) {
      itReception[k] = false;
      huart->RxState = HAL_UART_STATE_READY;
      huart->ErrorCode |= HAL_UART_ERROR_RTO;
      HAL_UART_ErrorCallback(huart);
    }
  }

  if ((pending & board::kUartIntTx) && huart->gState == HAL_UART_STATE_BUSY_TX && huart->hdmatx != nullptr) {
    if (huart->TxXferCount > 0) {
      const uint8_t b = *huart->pTxBuffPtr++;
      huart->TxXferCount = static_cast<uint16_t>(huart->TxXferCount - 1);
      u->DATA = b;
    } else {
      // The last byte has left: the stream's transfer is complete.
      u->CTRL &= ~board::kUartCtrlTxInt;
      const int s = streamOf(huart->hdmatx->Instance);
      streamDone[s] = true;
      board::pend(kStreamLine[s]);
    }
  }
}

HAL_StatusTypeDef HAL_UART_ReceiverTimeout_Config(UART_HandleTypeDef* huart, uint32_t TimeoutValue) {
  if (uartOf(huart) == nullptr) return HAL_ERROR;
  rto[indexOf(huart)].bits = TimeoutValue & 0xFFFFFFU;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_EnableReceiverTimeout(UART_HandleTypeDef* huart) {
  if (uartOf(huart) == nullptr) return HAL_ERROR;
  rto[indexOf(huart)].enabled = true;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_DisableReceiverTimeout(UART_HandleTypeDef* huart) {
  if (uartOf(huart) == nullptr) return HAL_ERROR;
  rto[indexOf(huart)].enabled = false;
  rto[indexOf(huart)].armed = false;
  return HAL_OK;
}

// ---- DMA streams ----
HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma) {
  if (hdma == nullptr) return HAL_ERROR;
  const int s = streamOf(hdma->Instance);
  if (s < 0) return HAL_ERROR;
  auto* regs = static_cast<DMA_Stream_TypeDef*>(hdma->Instance);
  regs->CR = hdma->Init.Direction | hdma->Init.PeriphInc | hdma->Init.MemInc | hdma->Init.Mode | hdma->Init.Priority |
             hdma->Init.MemBurst | hdma->Init.PeriphBurst;
  regs->FCR = hdma->Init.FIFOMode | hdma->Init.FIFOThreshold;
  streamDone[s] = false;
  hdma->Lock = HAL_UNLOCKED;
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  hdma->State = HAL_DMA_STATE_READY;
  return HAL_OK;
}

void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma) {
  const int s = streamOf(hdma->Instance);
  if (s < 0 || !streamDone[s]) return;
  streamDone[s] = false;
  hdma->State = HAL_DMA_STATE_READY;
  hdma->Lock = HAL_UNLOCKED;
  if (hdma->XferCpltCallback) hdma->XferCpltCallback(hdma);
}

}  // extern "C"

namespace board {

// Each tick: a receiver whose line has been silent long enough raises its
// interrupt, at the UART's own priority.
uint32_t polledChars() { return polledCharCount; }
uint32_t polledLineUs() { return static_cast<uint32_t>(polledLineNs / 1000U); }

void uartTick(uint32_t tickMs) {
  for (int k = 1; k <= 2; ++k) {
    ReceiverTimeout& r = rto[k];
    if (!r.enabled || !r.armed || r.baud == 0) continue;
    const uint32_t waitMs = (r.bits * 1000U + r.baud - 1U) / r.baud;
    if (tickMs - r.lastCharTick < waitMs) continue;
    r.armed = false;
    rtoPending[k] = true;
    pend(kUartRxIrq[k]);
  }
}

}  // namespace board
