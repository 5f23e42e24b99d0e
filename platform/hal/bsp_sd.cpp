// The kit's microSD slot: card detection on PI8, the card on SDMMC1 with its
// internal DMA, and the interrupt processing that the HAL's SD driver does
// on the board, over the board's card port.
#include <cstdint>

#include "hal_port.h"
#include "hal_reset.h"
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

namespace {

constexpr uint32_t kSdItPriority = 14U;
constexpr uint16_t kDetectPin = GPIO_PIN_8;  // PI8, low while a card is in
constexpr uint32_t kAf12Sdmmc1 = 0x0CU;
constexpr uint32_t kInitTimeoutMs = 1000U;

// The interface's own state (the HAL's SD handle on the board).
bool interfaceReady = false;
volatile bool transferBusy = false;  // from the start of a DMA transfer to its interrupt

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
// over whatever lies before it. The board stops instead.
void checkDmaBuffer(const void* p, const char* what) {
  if ((reinterpret_cast<uintptr_t>(p) & 3U) != 0U)
    halport::fault(what, ": the SDMMC's DMA would move the data to the address rounded down");
}

// Busy before the start: on a board whose transfer ends at once, its
// interrupt comes before the start returns.
template <typename Start>
int32_t start(Start&& startTransfer) {
  transferBusy = true;
  if (startTransfer()) return BSP_ERROR_NONE;
  transferBusy = false;
  return BSP_ERROR_PERIPH_FAILURE;
}

}  // namespace

void hal::sdReset() {
  interfaceReady = false;
  transferBusy = false;
}

void hal::describeSd(StateFields& f) {
  f.field("interfaceReady", interfaceReady);
  f.field("transferBusy", transferBusy);
}

extern "C" {

int32_t BSP_SD_Init(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  detectPinInit(GPIO_MODE_INPUT);
  hal::sdReset();
  if (BSP_SD_IsDetected(Instance) != static_cast<int32_t>(SD_PRESENT)) return BSP_ERROR_UNKNOWN_COMPONENT;
  sdMspInit();
  // Power the card, wait for it to finish its initialisation, then widen the
  // bus to 4 lines and switch to high speed where the card can.
  if (!halport::sdPowerUp()) return BSP_ERROR_PERIPH_FAILURE;
  const uint32_t start = HAL_GetTick();
  while (halport::sdIdentifying()) {
    if (HAL_GetTick() - start >= kInitTimeoutMs) return BSP_ERROR_PERIPH_FAILURE;
    __WFI();
  }
  if (!halport::sdIdentified()) return BSP_ERROR_PERIPH_FAILURE;
  interfaceReady = true;
  return BSP_ERROR_NONE;
}

int32_t BSP_SD_DeInit(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  HAL_NVIC_DisableIRQ(SDMMC1_IRQn);
  halport::sdPowerDown();
  hal::sdReset();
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
  halport::sdSenseCard();
  return HAL_GPIO_ReadPin(GPIOI, kDetectPin) == GPIO_PIN_RESET ? static_cast<int32_t>(SD_PRESENT)
                                                               : static_cast<int32_t>(SD_NOT_PRESENT);
}

int32_t BSP_SD_ReadBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx, uint32_t BlocksNbr) {
  if (!validInstance(Instance) || pData == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady || transferBusy) return BSP_ERROR_PERIPH_FAILURE;
  checkDmaBuffer(pData, "BSP_SD_ReadBlocks_DMA with a buffer that is not word-aligned");
  return start([&] { return halport::sdStartRead(reinterpret_cast<uint8_t*>(pData), BlockIdx, BlocksNbr); });
}

int32_t BSP_SD_WriteBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx, uint32_t BlocksNbr) {
  if (!validInstance(Instance) || pData == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady || transferBusy) return BSP_ERROR_PERIPH_FAILURE;
  checkDmaBuffer(pData, "BSP_SD_WriteBlocks_DMA with a buffer that is not word-aligned");
  return start([&] { return halport::sdStartWrite(reinterpret_cast<const uint8_t*>(pData), BlockIdx, BlocksNbr); });
}

// The card's own answer to a status command: in the transfer state it is idle
// and takes the next data command; busy while sending, receiving or
// programming. A card that is gone, or was never identified, is not ready.
int32_t BSP_SD_GetCardState(uint32_t Instance) {
  if (!validInstance(Instance)) return BSP_ERROR_WRONG_PARAM;
  return interfaceReady && halport::sdCardIdle() ? static_cast<int32_t>(SD_TRANSFER_OK)
                                                 : static_cast<int32_t>(SD_TRANSFER_BUSY);
}

int32_t BSP_SD_GetCardInfo(uint32_t Instance, BSP_SD_CardInfo* CardInfo) {
  if (!validInstance(Instance) || CardInfo == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady) return BSP_ERROR_PERIPH_FAILURE;
  const uint64_t sectors = halport::sdBlocks();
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
  CardInfo->CardSpeed = halport::sdHighSpeed() ? CARD_HIGH_SPEED : CARD_NORMAL_SPEED;
  return BSP_ERROR_NONE;
}

// End of a DMA transfer: the data phase is over (a written block may still be
// programming), or it failed.
void BSP_SD_IRQHandler(uint32_t Instance) {
  if (!validInstance(Instance)) return;
  const halport::SdDone d = halport::sdTakeCompletion();
  if (d == halport::SdDone::none) return;
  transferBusy = false;
  switch (d) {
    case halport::SdDone::read: BSP_SD_ReadCpltCallback(Instance); break;
    case halport::SdDone::write: BSP_SD_WriteCpltCallback(Instance); break;
    default: BSP_SD_ErrorCallback(Instance); break;
  }
}

void BSP_SD_DETECT_IRQHandler(uint32_t Instance) {
  if (!validInstance(Instance) || !halport::sdTakeDetectEdge()) return;
  BSP_SD_DetectCallback(Instance, static_cast<uint32_t>(BSP_SD_IsDetected(Instance)));
}

__attribute__((weak)) void BSP_SD_ReadCpltCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_WriteCpltCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_AbortCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_ErrorCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_DetectCallback(uint32_t, uint32_t) {}

}  // extern "C"
