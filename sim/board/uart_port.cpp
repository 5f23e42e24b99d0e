// The USART port of the simulated board: the HAL's USART registers are the
// simulator's UART models (sim/periph/uart_model.h), which keep the line's
// timing, the flags and the interrupt line.
#include "hal_port.h"
#include "sim/core/mcu.h"
#include "sim/periph/board.h"
#include "sim/periph/clock_tree.h"
#include "sim/periph/uart_model.h"

namespace {

constexpr uint32_t kOverSampling8 = 0x00008000U;

sim::UartModel* modelOf(const USART_TypeDef* usart) {
  if (usart == USART1) return &sim::uart(1);
  if (usart == USART2) return &sim::uart(2);
  return nullptr;
}

sim::UartModel& model(const USART_TypeDef* usart) { return *modelOf(usart); }

// USART1 takes its kernel clock from APB2, USART2 from APB1 (reset
// selections, which the firmware keeps).
uint64_t kernelHz(const sim::UartModel& u) {
  return u.number() == 1 ? sim::clocks().apb2_hz() : sim::clocks().apb1_hz();
}

uint32_t prescalerDiv(uint32_t code) {
  static const uint32_t d[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
  return code < 12 ? d[code] : 256;
}

}  // namespace

namespace halport {

bool uartExists(const USART_TypeDef* usart) { return modelOf(usart) != nullptr; }

void uartDisable(USART_TypeDef* usart) { model(usart).disable(); }

HAL_StatusTypeDef uartConfigure(UART_HandleTypeDef* huart) {
  sim::UartModel& u = model(huart->Instance);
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
  if (baud == 0) return HAL_ERROR;
  const uint64_t clk = kernelHz(u) / prescalerDiv(huart->Init.ClockPrescaler);
  const bool by8 = huart->Init.OverSampling == kOverSampling8;
  const uint64_t div = ((by8 ? 2 * clk : clk) + baud / 2) / baud;
  if (div < 16 || div > 0xFFFF) return HAL_ERROR;
  s.baud = static_cast<uint32_t>((by8 ? 2 * clk : clk) / div);

  // An unclocked USART ignores the writes and reads back zeros, so the
  // driver's idle check has nothing to wait for: HAL_OK on a dead link.
  u.configure(s, (huart->Init.Mode & UART_MODE_TX) != 0, (huart->Init.Mode & UART_MODE_RX) != 0);
  return HAL_OK;
}

// Every set-up is kept on the board's record, with what the HAL made of it.
void uartInitResult(const UART_HandleTypeDef* huart, HAL_StatusTypeDef result) {
  sim::UartSetup rec;
  const sim::UartModel* u = modelOf(huart->Instance);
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
  rec.result = result;
  sim::board().uarts.push_back(rec);
}

uint32_t uartFlags(const USART_TypeDef* usart) {
  const sim::UartModel& u = model(usart);
  return (u.rxne() ? uartRxne : 0U) | (u.txe() ? uartTxe : 0U) | (u.tc() ? uartTc : 0U) | (u.pe() ? uartPe : 0U) |
         (u.fe() ? uartFe : 0U) | (u.ne() ? uartNe : 0U) | (u.ore() ? uartOre : 0U) | (u.rtof() ? uartRtof : 0U);
}

void uartClearFlags(USART_TypeDef* usart, uint32_t flags) {
  sim::UartModel& u = model(usart);
  if (flags & uartPe) u.clear_pe();
  if (flags & uartFe) u.clear_fe();
  if (flags & uartNe) u.clear_ne();
  if (flags & uartOre) u.clear_ore();
  if (flags & uartRtof) u.clear_rtof();
  if (flags & uartTc) u.clear_tc();
}

uint16_t uartReadData(USART_TypeDef* usart) {
  sim::UartModel& u = model(usart);
  return static_cast<uint16_t>(u.read_rdr() & u.data_mask());
}

void uartFlushData(USART_TypeDef* usart) { model(usart).flush_rdr(); }
void uartWriteData(USART_TypeDef* usart, uint16_t data) { model(usart).write_tdr(data); }

uint32_t uartEnables(const USART_TypeDef* usart) {
  const sim::UartModel::Enables& m = model(usart).enables();
  return (m.rxneie ? uartRxneie : 0U) | (m.tcie ? uartTcie : 0U) | (m.txeie ? uartTxeie : 0U) |
         (m.peie ? uartPeie : 0U) | (m.eie ? uartEie : 0U) | (m.dmat ? uartDmat : 0U) | (m.dmar ? uartDmar : 0U) |
         (m.rtoie ? uartRtoie : 0U);
}

// Nothing interrupts the HAL between two model calls: one write is atomic.
void uartChangeEnables(USART_TypeDef* usart, uint32_t set, uint32_t clear) {
  const uint32_t e = (uartEnables(usart) | set) & ~clear;
  sim::UartModel::Enables m;
  m.rxneie = (e & uartRxneie) != 0;
  m.tcie = (e & uartTcie) != 0;
  m.txeie = (e & uartTxeie) != 0;
  m.peie = (e & uartPeie) != 0;
  m.eie = (e & uartEie) != 0;
  m.dmat = (e & uartDmat) != 0;
  m.dmar = (e & uartDmar) != 0;
  m.rtoie = (e & uartRtoie) != 0;
  model(usart).set_enables(m);
}

void uartUpdateIrq(USART_TypeDef* usart) { model(usart).update_irq(); }
void uartIrqEntered(USART_TypeDef*) {}

// The HAL's flag loops spin on the chip. Here time moves to the next change
// on the link or to the next interrupt (the tick at the latest, when it
// runs), whichever comes first, so a wait ends exactly when its flag rises.
void uartWait(USART_TypeDef* usart) {
  auto& m = sim::mcu();
  const sim::Nanos t = model(usart).next_change();
  if (t != sim::kNever && (!m.systick_running() || t <= m.now() + m.systick_period())) m.advance_to(t);
  else m.wait_for_interrupt();
}

void uartPolledChar(const UART_HandleTypeDef*) {}

void uartSetReceiverTimeout(USART_TypeDef* usart, uint32_t bits) { model(usart).set_receiver_timeout(bits); }
void uartEnableReceiverTimeout(USART_TypeDef* usart, bool on) { model(usart).enable_receiver_timeout(on); }
bool uartReceiverTimeoutEnabled(const USART_TypeDef* usart) { return model(usart).receiver_timeout_enabled(); }

void takeInterrupts() { sim::take_interrupts_now(); }

}  // namespace halport
