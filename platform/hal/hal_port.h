// What a board supplies under the HAL and board support of platform/hal: the
// low-level port, in the manner of the vendor's LL layer. The handle logic
// (states, transfers, time-outs, callbacks) lives in platform/hal and is the
// same on every board; a port only answers for its peripherals' registers:
// is a character there, read the data register, start a stream, run a card
// command, count a tick. The simulated board's port is sim/board (over the
// simulator's models), the Cortex-M7 image's is platform/m7 (over the
// emulated board's registers).
#pragma once
#include <cstdint>

#include "stm32h7xx_hal.h"

namespace halport {

// A fault the chip would take (a null pointer followed, a breakpoint): the
// board stops. The board reports `what` followed by `why`.
[[noreturn]] void fault(const char* what, const char* why);

// ---- core and tick ----
void halInitDone();            // HAL_Init has run
void tickCounted(uint32_t tick);  // HAL_IncTick has counted this tick
void delayStarts();            // HAL_Delay is about to wait
bool tickRunning();            // SysTick counts

// ---- USART: the STM32 USART's status flags, data registers and enables ----
// The status flags, as bits.
constexpr uint32_t uartRxne = 1U << 0;
constexpr uint32_t uartTxe = 1U << 1;
constexpr uint32_t uartTc = 1U << 2;
constexpr uint32_t uartPe = 1U << 3;
constexpr uint32_t uartFe = 1U << 4;
constexpr uint32_t uartNe = 1U << 5;
constexpr uint32_t uartOre = 1U << 6;
constexpr uint32_t uartRtof = 1U << 7;
// The interrupt and DMA enables, as bits.
constexpr uint32_t uartRxneie = 1U << 0;
constexpr uint32_t uartTcie = 1U << 1;
constexpr uint32_t uartTxeie = 1U << 2;
constexpr uint32_t uartPeie = 1U << 3;
constexpr uint32_t uartEie = 1U << 4;
constexpr uint32_t uartDmat = 1U << 5;
constexpr uint32_t uartDmar = 1U << 6;
constexpr uint32_t uartRtoie = 1U << 7;

bool uartExists(const USART_TypeDef* usart);
void uartDisable(USART_TypeDef* usart);
// Frame format, rate and enables from the handle's settings; HAL_ERROR when
// the board cannot make that line.
HAL_StatusTypeDef uartConfigure(UART_HandleTypeDef* huart);
// HAL_UART_Init ends with this result (the simulated board records it).
void uartInitResult(const UART_HandleTypeDef* huart, HAL_StatusTypeDef result);
uint32_t uartFlags(const USART_TypeDef* usart);
void uartClearFlags(USART_TypeDef* usart, uint32_t flags);
uint16_t uartReadData(USART_TypeDef* usart);     // masked to the frame's data bits
void uartFlushData(USART_TypeDef* usart);
void uartWriteData(USART_TypeDef* usart, uint16_t data);
uint32_t uartEnables(const USART_TypeDef* usart);
// Sets and clears enables in one step that no interrupt splits, as the
// vendor's atomic bit operations do: the handle's interrupt handler changes
// them too.
void uartChangeEnables(USART_TypeDef* usart, uint32_t set, uint32_t clear);
void uartUpdateIrq(USART_TypeDef* usart);  // the interrupt line follows flags and enables
void uartIrqEntered(USART_TypeDef* usart);  // first thing in HAL_UART_IRQHandler
void uartWait(USART_TypeDef* usart);        // one step of a polled wait on the link
void uartPolledChar(const UART_HandleTypeDef* huart);  // a polled transfer moved a character
void uartSetReceiverTimeout(USART_TypeDef* usart, uint32_t bits);
void uartEnableReceiverTimeout(USART_TypeDef* usart, bool on);
bool uartReceiverTimeoutEnabled(const USART_TypeDef* usart);
// Pending interrupts that the last register write raised are taken now, as
// the core takes them before its next instruction.
void takeInterrupts();

// ---- DMA streams ----
struct DmaFlags {
  bool tc = false, ht = false, te = false;
};
bool dmaExists(const void* stream);
void dmaConfigure(DMA_HandleTypeDef* hdma);  // stream disabled, then set up
void dmaInitResult(const DMA_HandleTypeDef* hdma, HAL_StatusTypeDef result);
void dmaStart(DMA_HandleTypeDef* hdma, const uint8_t* src, uint16_t count, bool halfInterrupt);
void dmaDisable(DMA_HandleTypeDef* hdma);
DmaFlags dmaFlags(const DMA_HandleTypeDef* hdma);
DmaFlags dmaInterrupts(const DMA_HandleTypeDef* hdma);
void dmaClearFlags(DMA_HandleTypeDef* hdma, const DmaFlags& f);
void dmaSetInterrupts(DMA_HandleTypeDef* hdma, const DmaFlags& on);
bool dmaCircular(const DMA_HandleTypeDef* hdma);

// ---- clock controller and power controller ----
enum class Osc : uint8_t { hsi, hse, csi, hsi48, lsi, lse };
struct BusDividers {
  uint32_t sys = 1, ahb = 1, apb1 = 1, apb2 = 1, apb3 = 1, apb4 = 1;
};
// Starts or stops an oscillator (state: the HAL's value for it, off is 0);
// HAL_ERROR when it may not stop, as the one running the core.
HAL_StatusTypeDef rccOscillator(Osc osc, uint32_t state);
HAL_StatusTypeDef rccPll(const RCC_PLLInitTypeDef& pll);  // PLLState on or off
uint32_t rccSysclkSource();
BusDividers rccDividers();
// Switches the system clock and the bus dividers; HAL_ERROR when the source
// is not ready or a bus would run too fast.
HAL_StatusTypeDef rccSwitch(uint32_t source, const BusDividers& d, uint32_t flashLatency);
uint32_t rccCoreHz();  // the system clock after its divider
bool pwrSupplyTaken(uint32_t* source);
void pwrTakeSupply(uint32_t source);

// ---- RTC: the calendar, in binary ----
struct RtcCalendar {
  uint8_t year, month, date, weekday;  // year: two digits; weekday: 1 = Monday
  uint8_t hours, minutes, seconds;
};
bool rtcClockRuns();  // the clock RCC selects for the RTC runs, and the RTC is on
void rtcProgram(uint32_t asynchPrediv, uint32_t synchPrediv, bool hour12);
void rtcSetTime(uint8_t hours, uint8_t minutes, uint8_t seconds);
void rtcSetDate(uint8_t year, uint8_t month, uint8_t date, uint8_t weekday);
RtcCalendar rtcReadTime(uint32_t* subSeconds);
RtcCalendar rtcReadDate();
uint32_t rtcSynchPrediv();
void rtcBackupReset();    // the backup domain's reset clears the calendar
void rtcClockChanged();   // RCC changed the RTC's clock or an oscillator

// ---- the kit's microSD slot: the card on SDMMC1 ----
enum class SdDone : uint8_t { none, read, write, error };
void sdSenseCard();    // the slot's switch drives the detect line
bool sdPowerUp();      // false: the interface cannot power the card
bool sdIdentifying();  // the card is still in its identification
bool sdIdentified();   // identified, in the transfer state, 4-bit bus
void sdPowerDown();
// Starts a block transfer, which ends in a completion through the SDMMC1
// interrupt; false when the card refuses the command.
bool sdStartRead(uint8_t* dst, uint32_t block, uint32_t count);
bool sdStartWrite(const uint8_t* src, uint32_t block, uint32_t count);
SdDone sdTakeCompletion();
bool sdCardIdle();  // the card answers a status command in the transfer state
uint64_t sdBlocks();
bool sdHighSpeed();
bool sdTakeDetectEdge();  // the detect line's EXTI edge, cleared

}  // namespace halport
