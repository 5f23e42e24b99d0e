// UART operations: set-up, blocking transfers with time-outs, one-byte
// interrupt reception, interrupt and DMA transmission, and the interrupt
// handler with its notifications, over the board's USART port.
//
// Observable behaviour follows the vendor's driver: a second reception on a
// handle whose reception is armed is refused with HAL_BUSY and the armed one
// goes on; a transmission while one is going out is refused with HAL_BUSY; at
// the end of a DMA transmission the driver waits for the UART's
// transmission-complete interrupt, marks the handle ready and then notifies;
// an overrun ends an interrupt reception and notifies the error; framing,
// noise and parity errors are notified and reception goes on.
#include "hal_dma_start.h"
#include "hal_port.h"
#include "stm32h7xx_hal.h"

namespace {

USART_TypeDef* usartOf(const UART_HandleTypeDef* huart) {
  if (huart == nullptr || !halport::uartExists(huart->Instance)) return nullptr;
  return huart->Instance;
}

bool has(const USART_TypeDef* u, uint32_t flags) { return (halport::uartFlags(u) & flags) != 0; }

bool nineBitWords(const UART_HandleTypeDef* huart) {
  return huart->Init.WordLength == UART_WORDLENGTH_9B && huart->Init.Parity == UART_PARITY_NONE;
}

void endRxTransfer(UART_HandleTypeDef* huart, USART_TypeDef* u) {
  halport::uartChangeEnables(u, 0, halport::uartRxneie | halport::uartPeie | halport::uartEie | halport::uartRtoie);
  huart->RxState = HAL_UART_STATE_READY;
}

void endTxTransfer(UART_HandleTypeDef* huart, USART_TypeDef* u) {
  halport::uartChangeEnables(u, 0, halport::uartTxeie | halport::uartTcie);
  huart->gState = HAL_UART_STATE_READY;
}

enum class Side { tx, rx };

// The checks every transfer starts with, in the vendor's order: a handle
// whose side is idle (HAL_BUSY), then data and a USART on the board
// (HAL_ERROR).
HAL_StatusTypeDef mayStart(const UART_HandleTypeDef* huart, Side side, const void* pData, uint16_t Size) {
  if (huart == nullptr) return HAL_BUSY;
  const HAL_UART_StateTypeDef state = side == Side::tx ? huart->gState : huart->RxState;
  if (state != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0 || usartOf(huart) == nullptr) return HAL_ERROR;
  return HAL_OK;
}

// Interrupt and DMA transmissions run from the handle's pointer and count.
void armTx(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  huart->pTxBuffPtr = pData;
  huart->TxXferSize = Size;
  huart->TxXferCount = Size;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
}

// Waits until the flag is set. HAL_TIMEOUT after Timeout ms on the HAL tick;
// while waiting for received data, a pending overrun ends the reception
// with HAL_ERROR.
HAL_StatusTypeDef waitFlag(UART_HandleTypeDef* huart, USART_TypeDef* u, uint32_t flag, uint32_t tickstart,
                           uint32_t timeout) {
  while (!has(u, flag)) {
    if (timeout != HAL_MAX_DELAY) {
      if (timeout == 0 || HAL_GetTick() - tickstart > timeout) return HAL_TIMEOUT;
      if (flag == halport::uartRxne && has(u, halport::uartOre)) {
        halport::uartClearFlags(u, halport::uartOre);
        endRxTransfer(huart, u);
        huart->ErrorCode = HAL_UART_ERROR_ORE;
        return HAL_ERROR;
      }
    }
    halport::uartWait(u);
  }
  return HAL_OK;
}

// A polled transfer: each word moves once its flag rises. HAL_TIMEOUT when
// a wait fails, as the vendor's driver returns for an overrun too.
template <typename Move>
HAL_StatusTypeDef movePolled(UART_HandleTypeDef* huart, USART_TypeDef* u, uint32_t flag, __IO uint16_t& count,
                             uint32_t tickstart, uint32_t timeout, Move move) {
  while (count > 0) {
    if (waitFlag(huart, u, flag, tickstart, timeout) != HAL_OK) return HAL_TIMEOUT;
    move();
    halport::uartPolledChar(huart);
    count = static_cast<uint16_t>(count - 1);
  }
  return HAL_OK;
}

UART_HandleTypeDef* parentUart(DMA_HandleTypeDef* hdma, const char* what) {
  auto* huart = static_cast<UART_HandleTypeDef*>(hdma->Parent);
  if (huart == nullptr)
    halport::fault(what,
                   ": the DMA handle has no parent UART handle, and the driver reads through it (a fault on the chip)");
  return huart;
}

void dmaTxComplete(DMA_HandleTypeDef* hdma) {
  UART_HandleTypeDef* huart = parentUart(hdma, "DMA transmit complete");
  USART_TypeDef* u = usartOf(huart);
  if (hdma->Init.Mode != DMA_CIRCULAR) {
    huart->TxXferCount = 0;
    if (u) {
      // The last bytes are still on the wire: finish on the UART's own
      // transmission-complete interrupt.
      halport::uartChangeEnables(u, halport::uartTcie, halport::uartDmat);
    }
  } else {
    HAL_UART_TxCpltCallback(huart);
  }
}

void dmaTxHalf(DMA_HandleTypeDef* hdma) {
  HAL_UART_TxHalfCpltCallback(parentUart(hdma, "DMA transmit half complete"));
}

void dmaError(DMA_HandleTypeDef* hdma) {
  UART_HandleTypeDef* huart = parentUart(hdma, "DMA transfer error");
  USART_TypeDef* u = usartOf(huart);
  if (u) {
    const uint32_t e = halport::uartEnables(u);
    if (huart->gState == HAL_UART_STATE_BUSY_TX && (e & halport::uartDmat)) {
      huart->TxXferCount = 0;
      endTxTransfer(huart, u);
    }
    if (huart->RxState == HAL_UART_STATE_BUSY_RX && (e & halport::uartDmar)) {
      huart->RxXferCount = 0;
      endRxTransfer(huart, u);
    }
  }
  huart->ErrorCode |= HAL_UART_ERROR_DMA;
  HAL_UART_ErrorCallback(huart);
}

// One received character into the armed buffer; the last one ends the
// reception and notifies. Inline: the notification re-arms the reception
// from inside it, the deepest path of the interrupt.
inline __attribute__((always_inline)) void rxIsr(UART_HandleTypeDef* huart, USART_TypeDef* u) {
  if (huart->RxState != HAL_UART_STATE_BUSY_RX) {
    halport::uartFlushData(u);
    return;
  }
  const uint16_t d = halport::uartReadData(u);
  if (nineBitWords(huart)) {
    auto* p = reinterpret_cast<uint16_t*>(huart->pRxBuffPtr);
    *p = d;
    huart->pRxBuffPtr += 2;
  } else {
    *huart->pRxBuffPtr = static_cast<uint8_t>(d);
    huart->pRxBuffPtr += 1;
  }
  huart->RxXferCount = static_cast<uint16_t>(huart->RxXferCount - 1);
  if (huart->RxXferCount == 0) {
    endRxTransfer(huart, u);
    HAL_UART_RxCpltCallback(huart);
  }
}

void txIsr(UART_HandleTypeDef* huart, USART_TypeDef* u) {
  if (huart->gState != HAL_UART_STATE_BUSY_TX) return;
  if (huart->TxXferCount == 0) {
    halport::uartChangeEnables(u, halport::uartTcie, halport::uartTxeie);
    return;
  }
  if (nineBitWords(huart)) {
    halport::uartWriteData(u, *reinterpret_cast<const uint16_t*>(huart->pTxBuffPtr));
    huart->pTxBuffPtr += 2;
  } else {
    halport::uartWriteData(u, *huart->pTxBuffPtr);
    huart->pTxBuffPtr += 1;
  }
  huart->TxXferCount = static_cast<uint16_t>(huart->TxXferCount - 1);
}

void endTransmit(UART_HandleTypeDef* huart, USART_TypeDef* u) {
  halport::uartChangeEnables(u, 0, halport::uartTcie);
  huart->gState = HAL_UART_STATE_READY;
  HAL_UART_TxCpltCallback(huart);
}

// The receive errors the enables let through, cleared and added to the
// handle's error code.
void takeErrors(UART_HandleTypeDef* huart, USART_TypeDef* u, uint32_t en) {
  struct Rule {
    uint32_t flag;
    uint32_t enables;  // any of them lets the error through
    uint32_t code;
  };
  static const Rule rules[] = {
      {halport::uartPe, halport::uartPeie, HAL_UART_ERROR_PE},
      {halport::uartFe, halport::uartEie, HAL_UART_ERROR_FE},
      {halport::uartNe, halport::uartEie, HAL_UART_ERROR_NE},
      {halport::uartOre, halport::uartRxneie | halport::uartEie, HAL_UART_ERROR_ORE},
      {halport::uartRtof, halport::uartRtoie, HAL_UART_ERROR_RTO},
  };
  for (const Rule& r : rules) {
    if (!(en & r.enables) || !has(u, r.flag)) continue;
    halport::uartClearFlags(u, r.flag);
    huart->ErrorCode |= r.code;
  }
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_TxCpltCallback(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_TxHalfCpltCallback(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_RxCpltCallback(UART_HandleTypeDef* huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_ErrorCallback(UART_HandleTypeDef* huart) { (void)huart; }

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (huart == nullptr) return HAL_ERROR;
  auto done = [&](HAL_StatusTypeDef st) {
    halport::uartInitResult(huart, st);
    return st;
  };
  USART_TypeDef* u = usartOf(huart);
  if (u == nullptr) return done(HAL_ERROR);
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }
  huart->gState = HAL_UART_STATE_BUSY;
  halport::uartDisable(u);
  const HAL_StatusTypeDef st = halport::uartConfigure(huart);
  if (st != HAL_OK) return done(st);
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  huart->Lock = HAL_UNLOCKED;
  return done(HAL_OK);
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                    uint32_t Timeout) {
  const HAL_StatusTypeDef may = mayStart(huart, Side::tx, pData, Size);
  if (may != HAL_OK) return may;
  USART_TypeDef* u = huart->Instance;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  const uint32_t tickstart = HAL_GetTick();
  huart->TxXferSize = Size;
  huart->TxXferCount = Size;
  const bool wide = nineBitWords(huart);
  HAL_StatusTypeDef st = movePolled(huart, u, halport::uartTxe, huart->TxXferCount, tickstart, Timeout, [&] {
    if (wide) {
      halport::uartWriteData(u, *reinterpret_cast<const uint16_t*>(pData));
      pData += 2;
    } else {
      halport::uartWriteData(u, *pData++);
    }
  });
  if (st == HAL_OK && waitFlag(huart, u, halport::uartTc, tickstart, Timeout) != HAL_OK) st = HAL_TIMEOUT;
  huart->gState = HAL_UART_STATE_READY;
  return st;
}

HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  const HAL_StatusTypeDef may = mayStart(huart, Side::rx, pData, Size);
  if (may != HAL_OK) return may;
  USART_TypeDef* u = huart->Instance;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  const uint32_t tickstart = HAL_GetTick();
  huart->RxXferSize = Size;
  huart->RxXferCount = Size;
  const bool wide = nineBitWords(huart);
  const HAL_StatusTypeDef st = movePolled(huart, u, halport::uartRxne, huart->RxXferCount, tickstart, Timeout, [&] {
    const uint16_t d = halport::uartReadData(u);
    if (wide) {
      *reinterpret_cast<uint16_t*>(pData) = d;
      pData += 2;
    } else {
      *pData++ = static_cast<uint8_t>(d);
    }
  });
  huart->RxState = HAL_UART_STATE_READY;
  return st;
}

HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size) {
  const HAL_StatusTypeDef may = mayStart(huart, Side::rx, pData, Size);
  if (may != HAL_OK) return may;
  USART_TypeDef* u = huart->Instance;
  huart->pRxBuffPtr = pData;
  huart->RxXferSize = Size;
  huart->RxXferCount = Size;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  uint32_t on = halport::uartEie | halport::uartRxneie;
  if (huart->Init.Parity != UART_PARITY_NONE) on |= halport::uartPeie;
  if (halport::uartReceiverTimeoutEnabled(u)) on |= halport::uartRtoie;
  halport::uartChangeEnables(u, on, (halport::uartPeie | halport::uartRtoie) & ~on);
  // A character already waiting is taken at once.
  halport::takeInterrupts();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_IT(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  const HAL_StatusTypeDef may = mayStart(huart, Side::tx, pData, Size);
  if (may != HAL_OK) return may;
  USART_TypeDef* u = huart->Instance;
  armTx(huart, pData, Size);
  halport::uartChangeEnables(u, halport::uartTxeie, 0);
  halport::takeInterrupts();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  const HAL_StatusTypeDef may = mayStart(huart, Side::tx, pData, Size);
  if (may != HAL_OK) return may;
  USART_TypeDef* u = huart->Instance;
  armTx(huart, pData, Size);
  // Without a linked stream nothing ever moves the bytes, and the handle
  // stays busy: what the vendor's driver does too.
  if (huart->hdmatx != nullptr) {
    huart->hdmatx->XferCpltCallback = dmaTxComplete;
    huart->hdmatx->XferHalfCpltCallback = dmaTxHalf;
    huart->hdmatx->XferErrorCallback = dmaError;
    huart->hdmatx->XferAbortCallback = nullptr;
    if (hal::dmaStartIt(huart->hdmatx, pData, Size) != HAL_OK) {
      huart->ErrorCode = HAL_UART_ERROR_DMA;
      huart->gState = HAL_UART_STATE_READY;
      return HAL_ERROR;
    }
  }
  halport::uartClearFlags(u, halport::uartTc);
  halport::uartChangeEnables(u, halport::uartDmat, 0);
  halport::takeInterrupts();
  return HAL_OK;
}

// The timeout is kept in the USART; an armed interrupt reception on the
// handle takes its interrupt from the next reception on.
HAL_StatusTypeDef HAL_UART_ReceiverTimeout_Config(UART_HandleTypeDef* huart, uint32_t TimeoutValue) {
  USART_TypeDef* u = usartOf(huart);
  if (u == nullptr) return HAL_ERROR;
  halport::uartSetReceiverTimeout(u, TimeoutValue);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_EnableReceiverTimeout(UART_HandleTypeDef* huart) {
  USART_TypeDef* u = usartOf(huart);
  if (u == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_ERROR;
  halport::uartEnableReceiverTimeout(u, true);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_DisableReceiverTimeout(UART_HandleTypeDef* huart) {
  USART_TypeDef* u = usartOf(huart);
  if (u == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_ERROR;
  halport::uartEnableReceiverTimeout(u, false);
  return HAL_OK;
}

void HAL_UART_IRQHandler(UART_HandleTypeDef* huart) {
  USART_TypeDef* u = usartOf(huart);
  if (u == nullptr) return;
  halport::uartIrqEntered(u);
  const uint32_t en = halport::uartEnables(u);
  const uint32_t flags = halport::uartFlags(u);
  const bool errors =
      (flags & (halport::uartPe | halport::uartFe | halport::uartNe | halport::uartOre)) != 0 ||
      ((flags & halport::uartRtof) != 0 && (en & halport::uartRtoie));

  if (!errors && (flags & halport::uartRxne) && (en & halport::uartRxneie)) {
    rxIsr(huart, u);
  } else if (errors && (en & (halport::uartEie | halport::uartRxneie | halport::uartPeie | halport::uartRtoie))) {
    takeErrors(huart, u, en);
    if (huart->ErrorCode != HAL_UART_ERROR_NONE) {
      // The character that came with the error is still delivered.
      if (has(u, halport::uartRxne) && (en & halport::uartRxneie)) rxIsr(huart, u);
      if ((halport::uartEnables(u) & halport::uartDmar) || (huart->ErrorCode & (HAL_UART_ERROR_ORE | HAL_UART_ERROR_RTO))) {
        // A blocking error: the reception ends here.
        endRxTransfer(huart, u);
        HAL_UART_ErrorCallback(huart);
      } else {
        HAL_UART_ErrorCallback(huart);
        huart->ErrorCode = HAL_UART_ERROR_NONE;
      }
    }
  } else if ((flags & halport::uartTxe) && (en & halport::uartTxeie)) {
    txIsr(huart, u);
  } else if ((flags & halport::uartTc) && (en & halport::uartTcie)) {
    endTransmit(huart, u);
  }
  halport::uartUpdateIrq(u);
}

}  // extern "C"
