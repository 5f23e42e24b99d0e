// The kit's microSD slot on the simulated board: card detection on PI8, the
// card on SDMMC1 with its internal DMA, and the interrupt processing that the
// HAL's SD driver does on the board.
#include <cstdint>
#include <string>

#include "sim/core/device.h"
#include "sim/core/mcu.h"
#include "sim/core/start_order.h"
#include "sim/periph/exti.h"
#include "sim/periph/sdcard.h"
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

namespace {

constexpr uint32_t kSdItPriority = 14U;
constexpr uint16_t kDetectPin = GPIO_PIN_8;  // PI8, low while a card is in
constexpr uint32_t kAf12Sdmmc1 = 0x0CU;
constexpr uint32_t kInitTimeoutMs = 1000U;

// The interface's own state (the HAL's SD handle on the board).
bool interfaceReady = false;
bool transferBusy = false;  // from the start of a DMA transfer to its interrupt

sim::SdCard& theCard() { return sim::sdcard(); }

// Back at their reset values at every power-on, as RAM the start-up code
// clears.
struct BspSdState {
  void describe(sim::FieldList& f) {
    f("interfaceReady", interfaceReady);
    f("transferBusy", transferBusy);
  }
  void reset(const sim::Reset& r) {
    if (r.phase != sim::ResetPhase::start) return;
    interfaceReady = false;
    transferBusy = false;
  }
};
BspSdState bspSdState;
__attribute__((init_priority(sim::kStartPowerOn))) const sim::Device bspSdDevice("BSP SD", bspSdState);

bool validInstance(uint32_t instance) { return instance < SD_INSTANCES_NBR; }

// The detect pin with its pull-up, as a plain input or an interrupt line.
void detectPinInit(uint32_t mode) {
  SET_BIT(RCC->AHB4ENR, RCC_AHB4ENR_GPIOIEN);
  GPIO_InitTypeDef gpio = {};
  gpio.Pin = kDetectPin;
  gpio.Mode = mode;
  gpio.Pull = GPIO_PULLUP;
  gpio.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(GPIOI, &gpio);
}

// Clock, bus pins (PC8..PC12 data and clock, PD2 command) and interrupt.
void sdMspInit() {
  SET_BIT(RCC->AHB3ENR, RCC_AHB3ENR_SDMMC1EN);
  SET_BIT(RCC->AHB4ENR, RCC_AHB4ENR_GPIOCEN | RCC_AHB4ENR_GPIODEN);
  GPIO_InitTypeDef gpio = {};
  gpio.Mode = GPIO_MODE_AF_PP;
  gpio.Pull = GPIO_PULLUP;
  gpio.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  gpio.Alternate = kAf12Sdmmc1;
  gpio.Pin = GPIO_PIN_8 | GPIO_PIN_9 | GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12;
  HAL_GPIO_Init(GPIOC, &gpio);
  gpio.Pin = GPIO_PIN_2;
  HAL_GPIO_Init(GPIOD, &gpio);
  HAL_NVIC_SetPriority(SDMMC1_IRQn, kSdItPriority, 0);
  HAL_NVIC_EnableIRQ(SDMMC1_IRQn);
}

// The SDMMC's internal DMA takes its base address with the two low bits
// forced to zero: an unaligned buffer would be transferred a few bytes early,
// over whatever lies before it. The simulation stops instead.
void checkDmaBuffer(const void* p, const char* op) {
  if ((reinterpret_cast<uintptr_t>(p) & 3U) != 0U)
    sim::mcu().halt(std::string(op) +
                    " with a buffer that is not word-aligned: the SDMMC's DMA would move "
                    "the data to the address rounded down");
}

int32_t startResult(sim::SdCard::Status s) {
  if (s != sim::SdCard::Status::kOk) return BSP_ERROR_PERIPH_FAILURE;
  transferBusy = true;
  return BSP_ERROR_NONE;
}

}  // namespace

extern "C" {

int32_t BSP_SD_Init(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  detectPinInit(GPIO_MODE_INPUT);
  interfaceReady = false;
  transferBusy = false;
  if (BSP_SD_IsDetected(Instance) != static_cast<int32_t>(SD_PRESENT))
    return BSP_ERROR_UNKNOWN_COMPONENT;
  sdMspInit();
  // Power the card, wait for it to finish its initialisation, then widen the
  // bus to 4 lines and switch to high speed where the card can.
  if (theCard().power_up(true, true) != sim::SdCard::Status::kOk) return BSP_ERROR_PERIPH_FAILURE;
  const uint32_t start = HAL_GetTick();
  while (theCard().state() == sim::SdCard::State::kIdentifying) {
    if (HAL_GetTick() - start >= kInitTimeoutMs) return BSP_ERROR_PERIPH_FAILURE;
    __WFI();
  }
  if (theCard().state() != sim::SdCard::State::kTransfer) return BSP_ERROR_PERIPH_FAILURE;
  interfaceReady = true;
  return BSP_ERROR_NONE;
}

int32_t BSP_SD_DeInit(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  HAL_NVIC_DisableIRQ(SDMMC1_IRQn);
  theCard().power_down();
  (void)theCard().take_completion();
  interfaceReady = false;
  transferBusy = false;
  return BSP_ERROR_NONE;
}

int32_t BSP_SD_DetectITConfig(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  detectPinInit(GPIO_MODE_IT_RISING_FALLING);
  HAL_NVIC_SetPriority(EXTI9_5_IRQn, kSdItPriority, 0);
  HAL_NVIC_EnableIRQ(EXTI9_5_IRQn);
  return BSP_ERROR_NONE;
}

int32_t BSP_SD_IsDetected(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  theCard();  // the slot's switch drives the line from power-on
  return HAL_GPIO_ReadPin(GPIOI, kDetectPin) == GPIO_PIN_RESET ? static_cast<int32_t>(SD_PRESENT)
                                                               : static_cast<int32_t>(SD_NOT_PRESENT);
}

int32_t BSP_SD_ReadBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx,
                              uint32_t BlocksNbr) {
  if (!validInstance(Instance) || pData == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady || transferBusy) return BSP_ERROR_PERIPH_FAILURE;
  checkDmaBuffer(pData, "BSP_SD_ReadBlocks_DMA");
  return startResult(theCard().start_read(reinterpret_cast<uint8_t*>(pData), BlockIdx, BlocksNbr));
}

int32_t BSP_SD_WriteBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx,
                               uint32_t BlocksNbr) {
  if (!validInstance(Instance) || pData == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady || transferBusy) return BSP_ERROR_PERIPH_FAILURE;
  checkDmaBuffer(pData, "BSP_SD_WriteBlocks_DMA");
  return startResult(theCard().start_write(reinterpret_cast<const uint8_t*>(pData), BlockIdx, BlocksNbr));
}

// The card's own answer to a status command: in the transfer state it is idle
// and takes the next data command; busy while sending, receiving or
// programming. A card that is gone, or was never identified, is not ready.
int32_t BSP_SD_GetCardState(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  const bool ready = interfaceReady && theCard().present() &&
                     theCard().state() == sim::SdCard::State::kTransfer;
  return ready ? static_cast<int32_t>(SD_TRANSFER_OK) : static_cast<int32_t>(SD_TRANSFER_BUSY);
}

int32_t BSP_SD_GetCardInfo(uint32_t Instance, BSP_SD_CardInfo* CardInfo) {
  if (!validInstance(Instance) || CardInfo == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady) return BSP_ERROR_PERIPH_FAILURE;
  const uint64_t sectors = theCard().sectors();
  const uint32_t blocks = sectors > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(sectors);
  // Cards up to 2 GB are standard capacity, larger ones high capacity.
  CardInfo->CardType = sectors <= (2ULL << 30) / BLOCKSIZE ? CARD_SDSC : CARD_SDHC_SDXC;
  CardInfo->CardVersion = CARD_V2_X;
  CardInfo->Class = 0x5B5U;
  CardInfo->RelCardAdd = 0xAAAAU;
  CardInfo->BlockNbr = blocks;
  CardInfo->BlockSize = BLOCKSIZE;
  CardInfo->LogBlockNbr = blocks;
  CardInfo->LogBlockSize = BLOCKSIZE;
  CardInfo->CardSpeed = theCard().high_speed() ? CARD_HIGH_SPEED : CARD_NORMAL_SPEED;
  return BSP_ERROR_NONE;
}

// End of a DMA transfer: the data phase is over (a written block may still be
// programming), or it failed.
void BSP_SD_IRQHandler(uint32_t Instance) {
  if (!validInstance(Instance)) return;
  using C = sim::SdCard::Completion;
  const C c = theCard().take_completion();
  if (c == C::kNone) return;
  transferBusy = false;
  switch (c) {
    case C::kReadDone: BSP_SD_ReadCpltCallback(Instance); break;
    case C::kWriteDone: BSP_SD_WriteCpltCallback(Instance); break;
    default: BSP_SD_ErrorCallback(Instance); break;
  }
}

void BSP_SD_DETECT_IRQHandler(uint32_t Instance) {
  if (!validInstance(Instance)) return;
  if (!sim::exti().pending(sim::kSdDetectPin)) return;
  sim::exti().clear_pending(sim::kSdDetectPin);
  BSP_SD_DetectCallback(Instance, static_cast<uint32_t>(BSP_SD_IsDetected(Instance)));
}

__attribute__((weak)) void BSP_SD_ReadCpltCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_WriteCpltCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_AbortCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_ErrorCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_DetectCallback(uint32_t, uint32_t) {}

}  // extern "C"
