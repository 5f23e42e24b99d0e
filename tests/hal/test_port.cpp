// The port of test_port.h: every operation of hal_port.h, most of them inert.
#include "test_port.h"

#include "hal_port.h"
#include "hal_reset.h"
#include "stm32h7b3i_discovery_sd.h"

// The register blocks the HAL itself reaches.
RCC_TypeDef hw_RCC = {};
PWR_TypeDef hw_PWR = {};
// HAL_GPIO_ReadPin reads these blocks' IDR as plain memory. Since every bit starts at zero, every
// pin reads GPIO_PIN_RESET until a test or sdSenseCard writes IDR.
GPIO_TypeDef hw_GPIOC = {}, hw_GPIOD = {}, hw_GPIOI = {};

namespace {
// The state a test steers and checks through testport::card(). reset() replaces it with a default
// Card.
testport::Card theCard;
// The completion the card holds. Only sdTakeCompletion clears it, and sdCardIdle is false while it
// holds anything, so a started transfer keeps the card busy until its completion is taken.
halport::SdDone pending = halport::SdDone::none;

// Sets pending before it may run the interrupt handler. Otherwise a handler run inside the start
// would find no completion, and the transfer's completion would stay pending afterwards. Returns
// true whatever happens, so no start is refused by the port itself.
bool start(halport::SdDone kind) {
  pending = kind;
  // Delivers the completion interrupt before the start returns, the order
  // ATransferThatEndsInsideItsStartLeavesTheSlotFree relies on.
  if (theCard.completesInsideStart) BSP_SD_IRQHandler(0);
  return true;
}
}  // namespace

testport::Card& testport::card() { return theCard; }

void testport::reset() {
  // Clears the card first, then the pending completion, then the HAL's own SD state, so nothing
  // from an earlier test reaches the next BSP_SD_Init.
  theCard = Card{};
  pending = halport::SdDone::none;
  hal::sdReset();
}

extern "C" {
void HAL_GPIO_Init(GPIO_TypeDef*, GPIO_InitTypeDef*) {}
// Any set bit of pin in IDR reads as GPIO_PIN_SET. With hw_GPIOI.IDR zeroed by sdSenseCard, the
// detect pin reads GPIO_PIN_RESET.
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* port, uint16_t pin) {
  return (port->IDR & pin) ? GPIO_PIN_SET : GPIO_PIN_RESET;
}
void HAL_NVIC_SetPriorityGrouping(uint32_t) {}
void HAL_NVIC_SetPriority(IRQn_Type, uint32_t, uint32_t) {}
void HAL_NVIC_EnableIRQ(IRQn_Type) {}
void HAL_NVIC_DisableIRQ(IRQn_Type) {}
uint32_t HAL_SYSTICK_Config(uint32_t) { return 0; }
void __WFI(void) {}
}

namespace halport {

// A HAL fault traps and ends the test process, so it cannot pass silently.
[[noreturn]] void fault(const char*, const char*) { __builtin_trap(); }
void halInitDone() {}
void tickCounted(uint32_t) {}
void delayStarts() {}
bool tickRunning() { return false; }

bool uartExists(const USART_TypeDef*) { return false; }
void uartDisable(USART_TypeDef*) {}
// UART configuration always reports HAL_ERROR on this port.
HAL_StatusTypeDef uartConfigure(UART_HandleTypeDef*) { return HAL_ERROR; }
void uartInitResult(const UART_HandleTypeDef*, HAL_StatusTypeDef) {}
uint32_t uartFlags(const USART_TypeDef*) { return 0; }
void uartClearFlags(USART_TypeDef*, uint32_t) {}
uint16_t uartReadData(USART_TypeDef*) { return 0; }
void uartFlushData(USART_TypeDef*) {}
void uartWriteData(USART_TypeDef*, uint16_t) {}
uint32_t uartEnables(const USART_TypeDef*) { return 0; }
void uartChangeEnables(USART_TypeDef*, uint32_t, uint32_t) {}
void uartUpdateIrq(USART_TypeDef*) {}
void uartIrqEntered(USART_TypeDef*) {}
void uartWait(USART_TypeDef*) {}
void uartPolledChar(const UART_HandleTypeDef*) {}
void uartSetReceiverTimeout(USART_TypeDef*, uint32_t) {}
void uartEnableReceiverTimeout(USART_TypeDef*, bool) {}
bool uartReceiverTimeoutEnabled(const USART_TypeDef*) { return false; }
void takeInterrupts() {}

bool dmaExists(const void*) { return false; }
void dmaConfigure(DMA_HandleTypeDef*) {}
void dmaInitResult(const DMA_HandleTypeDef*, HAL_StatusTypeDef) {}
void dmaStart(DMA_HandleTypeDef*, const uint8_t*, uint16_t, bool) {}
void dmaDisable(DMA_HandleTypeDef*) {}
DmaFlags dmaFlags(const DMA_HandleTypeDef*) { return {}; }
DmaFlags dmaInterrupts(const DMA_HandleTypeDef*) { return {}; }
void dmaClearFlags(DMA_HandleTypeDef*, const DmaFlags&) {}
void dmaSetInterrupts(DMA_HandleTypeDef*, const DmaFlags&) {}
bool dmaCircular(const DMA_HandleTypeDef*) { return false; }

HAL_StatusTypeDef rccOscillator(Osc, uint32_t) { return HAL_OK; }
HAL_StatusTypeDef rccPll(const RCC_PLLInitTypeDef&) { return HAL_OK; }
uint32_t rccSysclkSource() { return 0; }
BusDividers rccDividers() { return {}; }
HAL_StatusTypeDef rccSwitch(uint32_t, const BusDividers&, uint32_t) { return HAL_OK; }
// A fixed core clock of 64 MHz for whatever the HAL derives from it.
uint32_t rccCoreHz() { return 64'000'000; }
bool pwrSupplyTaken(uint32_t*) { return false; }
void pwrTakeSupply(uint32_t) {}

bool rtcClockRuns() { return true; }
void rtcProgram(uint32_t, uint32_t, bool) {}
void rtcSetTime(uint8_t, uint8_t, uint8_t) {}
void rtcSetDate(uint8_t, uint8_t, uint8_t, uint8_t) {}
// Writes zero to *subSeconds so the caller always reads a defined value.
RtcCalendar rtcReadTime(uint32_t* subSeconds) {
  *subSeconds = 0;
  return {};
}
RtcCalendar rtcReadDate() { return {}; }
uint32_t rtcSynchPrediv() { return 0; }
void rtcBackupReset() {}
void rtcClockChanged() {}

void sdSenseCard() { hw_GPIOI.IDR = 0; }  // the card is in: the detect line is low
bool sdPowerUp() { return true; }
bool sdIdentifying() { return false; }
bool sdIdentified() { return true; }
void sdPowerDown() {}
bool sdStartRead(uint8_t*, uint32_t, uint32_t) { return start(SdDone::read); }
bool sdStartWrite(const uint8_t*, uint32_t, uint32_t) { return start(SdDone::write); }
SdDone sdTakeCompletion() {
  // Hands out the held completion once. A second call returns none until another start.
  const SdDone d = pending;
  pending = SdDone::none;
  return d;
}
bool sdCardIdle() { return pending == SdDone::none; }
// The capacity the port reports: 65536 blocks.
uint64_t sdBlocks() { return 65536; }
bool sdHighSpeed() { return true; }
// Never reports a detect edge, so the card seen at init stays in.
bool sdTakeDetectEdge() { return false; }

}  // namespace halport
