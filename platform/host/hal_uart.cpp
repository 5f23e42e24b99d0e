// UART operations on the simulated chip: set-up, blocking transfers with
// time-outs, one-byte interrupt reception, interrupt and DMA transmission,
// and the interrupt handler with its notifications.
//
// Observable behaviour follows the vendor's driver: a second reception on a
// handle whose reception is armed is refused with HAL_BUSY and the armed one
// goes on; a transmission while one is going out is refused with HAL_BUSY; at
// the end of a DMA transmission the driver waits for the UART's
// transmission-complete interrupt, marks the handle ready and then notifies;
// an overrun ends an interrupt reception and notifies the error; framing,
// noise and parity errors are notified and reception goes on.
#include <string>

#include "hal_dma_host.h"
#include "sim/core/mcu.h"
#include "sim/periph/board.h"
#include "sim/periph/clock_tree.h"
#include "sim/periph/dma_model.h"
#include "sim/periph/uart_model.h"
#include "stm32h7xx_hal.h"

namespace {

constexpr uint32_t kOverSampling8 = 0x00008000U;

sim::UartModel* model_of(const UART_HandleTypeDef* huart) {
  if (huart == nullptr) return nullptr;
  if (huart->Instance == USART1) return &sim::uart(1);
  if (huart->Instance == USART2) return &sim::uart(2);
  return nullptr;
}

// USART1 takes its kernel clock from APB2, USART2 from APB1 (reset
// selections, which the firmware keeps).
uint64_t kernel_hz(const sim::UartModel& u) {
  return u.number() == 1 ? sim::clocks().apb2_hz() : sim::clocks().apb1_hz();
}

uint32_t prescaler_div(uint32_t code) {
  static const uint32_t d[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
  return code < 12 ? d[code] : 256;
}

bool nine_bit_words(const UART_HandleTypeDef* huart) {
  return huart->Init.WordLength == UART_WORDLENGTH_9B && huart->Init.Parity == UART_PARITY_NONE;
}

// The HAL's flag loops spin on the chip. Here time moves to the next change
// on the link or to the next interrupt (the tick at the latest, when it
// runs), whichever comes first, so a wait ends exactly when its flag rises.
void spin(const sim::UartModel& u) {
  auto& m = sim::mcu();
  const sim::Nanos t = u.next_change();
  if (t != sim::kNever && (!m.systick_running() || t <= m.now() + m.systick_period())) m.advance_to(t);
  else m.wait_for_interrupt();
}

void end_rx_transfer(UART_HandleTypeDef* huart, sim::UartModel& u) {
  auto e = u.enables();
  e.rxneie = false;
  e.peie = false;
  e.eie = false;
  e.rtoie = false;
  u.set_enables(e);
  huart->RxState = HAL_UART_STATE_READY;
}

void end_tx_transfer(UART_HandleTypeDef* huart, sim::UartModel& u) {
  auto e = u.enables();
  e.txeie = false;
  e.tcie = false;
  u.set_enables(e);
  huart->gState = HAL_UART_STATE_READY;
}

enum class Side { tx, rx };

// The checks every transfer starts with, in the vendor's order: a handle
// whose side is idle, then data, then a USART on the board. The USART's
// model, or nullptr with *refused saying how the transfer is turned down.
sim::UartModel* may_start(UART_HandleTypeDef* huart, Side side, const void* pData, uint16_t Size,
                          HAL_StatusTypeDef* refused) {
  *refused = HAL_BUSY;
  if (huart == nullptr) return nullptr;
  const HAL_UART_StateTypeDef state = side == Side::tx ? huart->gState : huart->RxState;
  if (state != HAL_UART_STATE_READY) return nullptr;
  *refused = HAL_ERROR;
  if (pData == nullptr || Size == 0) return nullptr;
  return model_of(huart);
}

// Interrupt and DMA transmissions run from the handle's pointer and count.
void arm_tx(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  huart->pTxBuffPtr = pData;
  huart->TxXferSize = Size;
  huart->TxXferCount = Size;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
}

enum class Flag { txe, tc, rxne };

// Waits until the flag is set. HAL_TIMEOUT after Timeout ms on the HAL tick;
// while waiting for received data, a pending overrun ends the reception
// with HAL_ERROR.
HAL_StatusTypeDef wait_flag(UART_HandleTypeDef* huart, sim::UartModel& u, Flag f, uint32_t tickstart,
                            uint32_t timeout) {
  auto is_set = [&] {
    switch (f) {
      case Flag::txe: return u.txe();
      case Flag::tc: return u.tc();
      case Flag::rxne: return u.rxne();
    }
    return false;
  };
  while (!is_set()) {
    if (timeout != HAL_MAX_DELAY) {
      if (timeout == 0 || HAL_GetTick() - tickstart > timeout) return HAL_TIMEOUT;
      if (f == Flag::rxne && u.ore()) {
        u.clear_ore();
        end_rx_transfer(huart, u);
        huart->ErrorCode = HAL_UART_ERROR_ORE;
        return HAL_ERROR;
      }
    }
    spin(u);
  }
  return HAL_OK;
}

UART_HandleTypeDef* parent_uart(DMA_HandleTypeDef* hdma, const char* what) {
  auto* huart = static_cast<UART_HandleTypeDef*>(hdma->Parent);
  if (huart == nullptr)
    sim::mcu().halt(std::string(what) +
                    ": the DMA handle has no parent UART handle, and the driver reads through it "
                    "(a fault on the chip)");
  return huart;
}

void dma_tx_complete(DMA_HandleTypeDef* hdma) {
  UART_HandleTypeDef* huart = parent_uart(hdma, "DMA transmit complete");
  sim::UartModel* u = model_of(huart);
  if (hdma->Init.Mode != DMA_CIRCULAR) {
    huart->TxXferCount = 0;
    if (u) {
      // The last bytes are still on the wire: finish on the UART's own
      // transmission-complete interrupt.
      auto e = u->enables();
      e.dmat = false;
      e.tcie = true;
      u->set_enables(e);
    }
  } else {
    HAL_UART_TxCpltCallback(huart);
  }
}

void dma_tx_half(DMA_HandleTypeDef* hdma) {
  HAL_UART_TxHalfCpltCallback(parent_uart(hdma, "DMA transmit half complete"));
}

void dma_error(DMA_HandleTypeDef* hdma) {
  UART_HandleTypeDef* huart = parent_uart(hdma, "DMA transfer error");
  sim::UartModel* u = model_of(huart);
  if (u) {
    if (huart->gState == HAL_UART_STATE_BUSY_TX && u->enables().dmat) {
      huart->TxXferCount = 0;
      end_tx_transfer(huart, *u);
    }
    if (huart->RxState == HAL_UART_STATE_BUSY_RX && u->enables().dmar) {
      huart->RxXferCount = 0;
      end_rx_transfer(huart, *u);
    }
  }
  huart->ErrorCode |= HAL_UART_ERROR_DMA;
  HAL_UART_ErrorCallback(huart);
}

// One received character into the armed buffer; the last one ends the
// reception and notifies.
void rx_isr(UART_HandleTypeDef* huart, sim::UartModel& u) {
  if (huart->RxState != HAL_UART_STATE_BUSY_RX) {
    u.flush_rdr();
    return;
  }
  const uint16_t d = static_cast<uint16_t>(u.read_rdr() & u.data_mask());
  if (nine_bit_words(huart)) {
    auto* p = reinterpret_cast<uint16_t*>(huart->pRxBuffPtr);
    *p = d;
    huart->pRxBuffPtr += 2;
  } else {
    *huart->pRxBuffPtr = static_cast<uint8_t>(d);
    huart->pRxBuffPtr += 1;
  }
  huart->RxXferCount = static_cast<uint16_t>(huart->RxXferCount - 1);
  if (huart->RxXferCount == 0) {
    end_rx_transfer(huart, u);
    HAL_UART_RxCpltCallback(huart);
  }
}

void tx_isr(UART_HandleTypeDef* huart, sim::UartModel& u) {
  if (huart->gState != HAL_UART_STATE_BUSY_TX) return;
  auto e = u.enables();
  if (huart->TxXferCount == 0) {
    e.txeie = false;
    e.tcie = true;
    u.set_enables(e);
    return;
  }
  if (nine_bit_words(huart)) {
    u.write_tdr(*reinterpret_cast<const uint16_t*>(huart->pTxBuffPtr));
    huart->pTxBuffPtr += 2;
  } else {
    u.write_tdr(*huart->pTxBuffPtr);
    huart->pTxBuffPtr += 1;
  }
  huart->TxXferCount = static_cast<uint16_t>(huart->TxXferCount - 1);
}

void end_transmit(UART_HandleTypeDef* huart, sim::UartModel& u) {
  auto e = u.enables();
  e.tcie = false;
  u.set_enables(e);
  huart->gState = HAL_UART_STATE_READY;
  HAL_UART_TxCpltCallback(huart);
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
  sim::UartSetup rec;
  sim::UartModel* u = model_of(huart);
  rec.usart = u ? u->number() : 0;
  rec.baud = huart->Init.BaudRate;
  rec.word_length = huart->Init.WordLength;
  rec.stop_bits = huart->Init.StopBits;
  rec.parity = huart->Init.Parity;
  rec.mode = huart->Init.Mode;
  rec.hw_flow_ctl = huart->Init.HwFlowCtl;
  rec.over_sampling = huart->Init.OverSampling;
  rec.one_bit_sampling = huart->Init.OneBitSampling;
  rec.clock_prescaler = huart->Init.ClockPrescaler;
  rec.adv_feature_init = huart->AdvancedInit.AdvFeatureInit;
  rec.fifo_mode = huart->FifoMode;
  rec.tx_dma_linked = huart->hdmatx != nullptr;
  rec.rx_dma_linked = huart->hdmarx != nullptr;
  auto done = [&](HAL_StatusTypeDef st) {
    rec.result = st;
    sim::board().uarts.push_back(rec);
    return st;
  };
  if (u == nullptr) return done(HAL_ERROR);

  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }
  huart->gState = HAL_UART_STATE_BUSY;
  u->disable();

  // Frame layout: the word length counts the parity bit.
  sim::LineSettings s;
  int word = 8;
  if (huart->Init.WordLength == UART_WORDLENGTH_7B) word = 7;
  else if (huart->Init.WordLength == UART_WORDLENGTH_9B) word = 9;
  s.parity = huart->Init.Parity != UART_PARITY_NONE;
  s.odd_parity = huart->Init.Parity == UART_PARITY_ODD;
  s.data_bits = s.parity ? word - 1 : word;
  switch (huart->Init.StopBits) {
    case UART_STOPBITS_0_5: s.stop_halves = 1; break;
    case UART_STOPBITS_1_5: s.stop_halves = 3; break;
    case UART_STOPBITS_2: s.stop_halves = 4; break;
    default: s.stop_halves = 2; break;
  }

  // The divider from the kernel clock; out of its range the set-up fails.
  const uint32_t baud = huart->Init.BaudRate;
  if (baud == 0) return done(HAL_ERROR);
  const uint64_t clk = kernel_hz(*u) / prescaler_div(huart->Init.ClockPrescaler);
  const bool by8 = huart->Init.OverSampling == kOverSampling8;
  const uint64_t div = ((by8 ? 2 * clk : clk) + baud / 2) / baud;
  if (div < 16 || div > 0xFFFF) return done(HAL_ERROR);
  s.baud = static_cast<uint32_t>((by8 ? 2 * clk : clk) / div);

  // An unclocked USART ignores the writes and reads back zeros, so the
  // driver's idle check has nothing to wait for: HAL_OK on a dead link.
  u->configure(s, (huart->Init.Mode & UART_MODE_TX) != 0, (huart->Init.Mode & UART_MODE_RX) != 0);

  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  huart->Lock = HAL_UNLOCKED;
  return done(HAL_OK);
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                    uint32_t Timeout) {
  HAL_StatusTypeDef refused;
  sim::UartModel* u = may_start(huart, Side::tx, pData, Size, &refused);
  if (u == nullptr) return refused;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  const uint32_t tickstart = HAL_GetTick();
  huart->TxXferSize = Size;
  huart->TxXferCount = Size;
  const bool wide = nine_bit_words(huart);
  while (huart->TxXferCount > 0) {
    if (wait_flag(huart, *u, Flag::txe, tickstart, Timeout) != HAL_OK) {
      huart->gState = HAL_UART_STATE_READY;
      return HAL_TIMEOUT;
    }
    if (wide) {
      u->write_tdr(*reinterpret_cast<const uint16_t*>(pData));
      pData += 2;
    } else {
      u->write_tdr(*pData++);
    }
    huart->TxXferCount = static_cast<uint16_t>(huart->TxXferCount - 1);
  }
  if (wait_flag(huart, *u, Flag::tc, tickstart, Timeout) != HAL_OK) {
    huart->gState = HAL_UART_STATE_READY;
    return HAL_TIMEOUT;
  }
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size,
                                   uint32_t Timeout) {
  HAL_StatusTypeDef refused;
  sim::UartModel* u = may_start(huart, Side::rx, pData, Size, &refused);
  if (u == nullptr) return refused;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  const uint32_t tickstart = HAL_GetTick();
  huart->RxXferSize = Size;
  huart->RxXferCount = Size;
  const bool wide = nine_bit_words(huart);
  while (huart->RxXferCount > 0) {
    if (wait_flag(huart, *u, Flag::rxne, tickstart, Timeout) != HAL_OK) {
      huart->RxState = HAL_UART_STATE_READY;
      return HAL_TIMEOUT;
    }
    const uint16_t d = static_cast<uint16_t>(u->read_rdr() & u->data_mask());
    if (wide) {
      *reinterpret_cast<uint16_t*>(pData) = d;
      pData += 2;
    } else {
      *pData++ = static_cast<uint8_t>(d);
    }
    huart->RxXferCount = static_cast<uint16_t>(huart->RxXferCount - 1);
  }
  huart->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size) {
  HAL_StatusTypeDef refused;
  sim::UartModel* u = may_start(huart, Side::rx, pData, Size, &refused);
  if (u == nullptr) return refused;
  huart->pRxBuffPtr = pData;
  huart->RxXferSize = Size;
  huart->RxXferCount = Size;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  auto e = u->enables();
  e.eie = true;
  e.peie = huart->Init.Parity != UART_PARITY_NONE;
  e.rxneie = true;
  e.rtoie = u->receiver_timeout_enabled();
  u->set_enables(e);
  // A character already waiting is taken at once.
  sim::take_interrupts_now();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_IT(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  HAL_StatusTypeDef refused;
  sim::UartModel* u = may_start(huart, Side::tx, pData, Size, &refused);
  if (u == nullptr) return refused;
  arm_tx(huart, pData, Size);
  auto e = u->enables();
  e.txeie = true;
  u->set_enables(e);
  sim::take_interrupts_now();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size) {
  HAL_StatusTypeDef refused;
  sim::UartModel* u = may_start(huart, Side::tx, pData, Size, &refused);
  if (u == nullptr) return refused;
  arm_tx(huart, pData, Size);
  // Without a linked stream nothing ever moves the bytes, and the handle
  // stays busy: what the vendor's driver does too.
  if (huart->hdmatx != nullptr) {
    huart->hdmatx->XferCpltCallback = dma_tx_complete;
    huart->hdmatx->XferHalfCpltCallback = dma_tx_half;
    huart->hdmatx->XferErrorCallback = dma_error;
    huart->hdmatx->XferAbortCallback = nullptr;
    if (hal_host::dma_start_it(huart->hdmatx, pData, Size) != HAL_OK) {
      huart->ErrorCode = HAL_UART_ERROR_DMA;
      huart->gState = HAL_UART_STATE_READY;
      return HAL_ERROR;
    }
  }
  u->clear_tc();
  auto e = u->enables();
  e.dmat = true;
  u->set_enables(e);
  sim::take_interrupts_now();
  return HAL_OK;
}

// The timeout is kept in the USART; an armed interrupt reception on the
// handle takes its interrupt from the next reception on.
HAL_StatusTypeDef HAL_UART_ReceiverTimeout_Config(UART_HandleTypeDef* huart, uint32_t TimeoutValue) {
  sim::UartModel* u = model_of(huart);
  if (u == nullptr) return HAL_ERROR;
  u->set_receiver_timeout(TimeoutValue);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_EnableReceiverTimeout(UART_HandleTypeDef* huart) {
  sim::UartModel* u = model_of(huart);
  if (u == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_ERROR;
  u->enable_receiver_timeout(true);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_DisableReceiverTimeout(UART_HandleTypeDef* huart) {
  sim::UartModel* u = model_of(huart);
  if (u == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_ERROR;
  u->enable_receiver_timeout(false);
  return HAL_OK;
}

void HAL_UART_IRQHandler(UART_HandleTypeDef* huart) {
  sim::UartModel* u = model_of(huart);
  if (u == nullptr) return;
  const auto en = u->enables();
  const bool errors = u->pe() || u->fe() || u->ne() || u->ore() || (u->rtof() && en.rtoie);

  if (!errors) {
    if (u->rxne() && en.rxneie) {
      rx_isr(huart, *u);
      u->update_irq();
      return;
    }
  }

  if (errors && (en.eie || en.rxneie || en.peie || en.rtoie)) {
    if (u->pe() && en.peie) {
      u->clear_pe();
      huart->ErrorCode |= HAL_UART_ERROR_PE;
    }
    if (u->fe() && en.eie) {
      u->clear_fe();
      huart->ErrorCode |= HAL_UART_ERROR_FE;
    }
    if (u->ne() && en.eie) {
      u->clear_ne();
      huart->ErrorCode |= HAL_UART_ERROR_NE;
    }
    if (u->ore() && (en.rxneie || en.eie)) {
      u->clear_ore();
      huart->ErrorCode |= HAL_UART_ERROR_ORE;
    }
    if (u->rtof() && en.rtoie) {
      u->clear_rtof();
      huart->ErrorCode |= HAL_UART_ERROR_RTO;
    }
    if (huart->ErrorCode != HAL_UART_ERROR_NONE) {
      // The character that came with the error is still delivered.
      if (u->rxne() && en.rxneie) rx_isr(huart, *u);
      if (u->enables().dmar || (huart->ErrorCode & (HAL_UART_ERROR_ORE | HAL_UART_ERROR_RTO))) {
        // A blocking error: the reception ends here.
        end_rx_transfer(huart, *u);
        HAL_UART_ErrorCallback(huart);
      } else {
        HAL_UART_ErrorCallback(huart);
        huart->ErrorCode = HAL_UART_ERROR_NONE;
      }
    }
    u->update_irq();
    return;
  }

  if (u->txe() && en.txeie) {
    tx_isr(huart, *u);
    u->update_irq();
    return;
  }
  if (u->tc() && en.tcie) {
    end_transmit(huart, *u);
    u->update_irq();
    return;
  }
  u->update_irq();
}

}  // extern "C"
