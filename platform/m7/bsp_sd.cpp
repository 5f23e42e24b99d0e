// The card slot of this board: the card is an image file on the host, read
// and written block by block through semihosting. A transfer runs when it is
// started; its end raises the SDMMC1 interrupt line, whose handler calls the
// completion callbacks as the board support does on the kit. The slot holds
// a card when the run names an image that can be opened.
#include "board.h"
#include "semihosting.h"
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

namespace {

// Pre-emption priority shared by the transfer and card-detect interrupts.
constexpr uint32_t kSdItPriority = 14U;
constexpr uint16_t kDetectPin = GPIO_PIN_8;  // PI8, low while a card is in

// Records how the last started transfer ended, for the SDMMC1 handler to report; none means
// nothing is waiting.
enum class Done : uint8_t { none, read, write, error };

// Semihosting handle of the card image, -1 until it is opened. Once open it stays open across
// BSP_SD_DeInit, and later inits reuse it.
int32_t image = -1;
uint32_t imageBlocks = 0;
bool interfaceReady = false;
// Volatile because BSP_SD_IRQHandler clears these while the main code tests them.
volatile bool transferBusy = false;
volatile Done done = Done::none;

bool valid(uint32_t instance) { return instance < SD_INSTANCES_NBR; }

// Sets up PI8 in the given mode, then acts as the slot's switch by writing the pin's input
// register. The level follows whether the run names a card, not whether its image opens.
void detectPinInit(uint32_t mode) {
  SET_BIT(RCC->AHB4ENR, RCC_AHB4ENR_GPIOIEN);
  GPIO_InitTypeDef gpio = {};
  gpio.Pin = kDetectPin;
  gpio.Mode = mode;
  gpio.Pull = GPIO_PULLUP;
  gpio.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(GPIOI, &gpio);
  // The slot's switch pulls the line low while the card is in.
  if (board::settings().card[0] != '\0') GPIOI->IDR &= ~static_cast<uint32_t>(kDetectPin);
  else GPIOI->IDR |= kDetectPin;
}

// The blocks have already moved when this runs; it only records the outcome and pends SDMMC1. A
// failed read or write therefore still returns BSP_ERROR_NONE and is reported later through
// BSP_SD_ErrorCallback. done is set before the line is pended so the handler finds it.
int32_t finishStart(bool ok, Done kind) {
  done = ok ? kind : Done::error;
  transferBusy = true;
  board::pend(board::kIrqSdmmc1);
  return BSP_ERROR_NONE;
}

bool seekBlock(uint32_t block, uint32_t count) {
  // Written as count > imageBlocks - block so that block + count cannot wrap. With 100 blocks,
  // block 98 and count 3 fails because 3 > 2; a count of 0 passes.
  if (block >= imageBlocks || count > imageBlocks - block) return false;
  return semihosting::seek(image, block * BLOCKSIZE) == 0;
}

}  // namespace

extern "C" {

int32_t BSP_SD_Init(uint32_t Instance) {
  if (!valid(Instance)) return BSP_ERROR_WRONG_PARAM;
  detectPinInit(GPIO_MODE_INPUT);
  // Cleared first, so a failure at any later step leaves reads and writes refused.
  interfaceReady = false;
  transferBusy = false;
  if (BSP_SD_IsDetected(Instance) != static_cast<int32_t>(SD_PRESENT)) return BSP_ERROR_UNKNOWN_COMPONENT;
  SET_BIT(RCC->AHB3ENR, RCC_AHB3ENR_SDMMC1EN);
  HAL_NVIC_SetPriority(SDMMC1_IRQn, kSdItPriority, 0);
  HAL_NVIC_EnableIRQ(SDMMC1_IRQn);
  if (image < 0) image = semihosting::open(board::settings().card, semihosting::kModeUpdateBinary);
  if (image < 0) return BSP_ERROR_PERIPH_FAILURE;
  const int32_t len = semihosting::length(image);
  // An image shorter than one block counts as no card. A longer one is cut to whole blocks: with
  // 512-byte blocks, 1300 bytes gives 2.
  if (len < static_cast<int32_t>(BLOCKSIZE)) return BSP_ERROR_PERIPH_FAILURE;
  imageBlocks = static_cast<uint32_t>(len) / BLOCKSIZE;
  hw_SDMMC1.POWER = 3U;  // powered on
  interfaceReady = true;
  return BSP_ERROR_NONE;
}

int32_t BSP_SD_DeInit(uint32_t Instance) {
  if (!valid(Instance)) return BSP_ERROR_WRONG_PARAM;
  HAL_NVIC_DisableIRQ(SDMMC1_IRQn);
  hw_SDMMC1.POWER = 0;
  interfaceReady = false;
  transferBusy = false;
  return BSP_ERROR_NONE;
}

int32_t BSP_SD_DetectITConfig(uint32_t Instance) {
  if (!valid(Instance)) return BSP_ERROR_WRONG_PARAM;
  // Rearms the detect pin for edge interrupts; BSP_SD_DETECT_IRQHandler ignores them.
  detectPinInit(GPIO_MODE_IT_RISING_FALLING);
  HAL_NVIC_SetPriority(EXTI9_5_IRQn, kSdItPriority, 0);
  HAL_NVIC_EnableIRQ(EXTI9_5_IRQn);
  return BSP_ERROR_NONE;
}

int32_t BSP_SD_IsDetected(uint32_t Instance) {
  if (!valid(Instance)) return BSP_ERROR_WRONG_PARAM;
  return HAL_GPIO_ReadPin(GPIOI, kDetectPin) == GPIO_PIN_RESET ? static_cast<int32_t>(SD_PRESENT)
                                                               : static_cast<int32_t>(SD_NOT_PRESENT);
}

int32_t BSP_SD_ReadBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx, uint32_t BlocksNbr) {
  if (!valid(Instance) || pData == nullptr) return BSP_ERROR_WRONG_PARAM;
  // A second transfer is refused until BSP_SD_IRQHandler has reported the first.
  if (!interfaceReady || transferBusy) return BSP_ERROR_PERIPH_FAILURE;
  const bool ok = seekBlock(BlockIdx, BlocksNbr) && semihosting::read(image, pData, BlocksNbr * BLOCKSIZE) == 0;
  return finishStart(ok, Done::read);
}

int32_t BSP_SD_WriteBlocks_DMA(uint32_t Instance, uint32_t* pData, uint32_t BlockIdx, uint32_t BlocksNbr) {
  if (!valid(Instance) || pData == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady || transferBusy) return BSP_ERROR_PERIPH_FAILURE;
  const bool ok = seekBlock(BlockIdx, BlocksNbr) && semihosting::write(image, pData, BlocksNbr * BLOCKSIZE) == 0;
  return finishStart(ok, Done::write);
}

int32_t BSP_SD_GetCardState(uint32_t Instance) {
  if (!valid(Instance)) return BSP_ERROR_WRONG_PARAM;
  // Busy from the start of a transfer until its interrupt has been handled.
  return interfaceReady && !transferBusy ? static_cast<int32_t>(SD_TRANSFER_OK)
                                         : static_cast<int32_t>(SD_TRANSFER_BUSY);
}

int32_t BSP_SD_GetCardInfo(uint32_t Instance, BSP_SD_CardInfo* CardInfo) {
  if (!valid(Instance) || CardInfo == nullptr) return BSP_ERROR_WRONG_PARAM;
  if (!interfaceReady) return BSP_ERROR_PERIPH_FAILURE;
  // Images of up to 2 GiB are reported as standard capacity and larger ones as high capacity;
  // logical blocks equal physical ones.
  CardInfo->CardType = imageBlocks <= (2U << 30) / BLOCKSIZE ? CARD_SDSC : CARD_SDHC_SDXC;
  CardInfo->CardVersion = CARD_V2_X;
  CardInfo->Class = 0x5B5U;
  CardInfo->RelCardAdd = 0xAAAAU;
  CardInfo->BlockNbr = imageBlocks;
  CardInfo->BlockSize = BLOCKSIZE;
  CardInfo->LogBlockNbr = imageBlocks;
  CardInfo->LogBlockSize = BLOCKSIZE;
  CardInfo->CardSpeed = CARD_HIGH_SPEED;
  return BSP_ERROR_NONE;
}

void BSP_SD_IRQHandler(uint32_t Instance) {
  if (!valid(Instance)) return;
  // done is read once and cleared, together with transferBusy, before the callback runs, so the
  // callback may start the next transfer. A pend with nothing recorded is ignored.
  const Done d = done;
  if (d == Done::none) return;
  done = Done::none;
  transferBusy = false;
  switch (d) {
    case Done::read: BSP_SD_ReadCpltCallback(Instance); break;
    case Done::write: BSP_SD_WriteCpltCallback(Instance); break;
    default: BSP_SD_ErrorCallback(Instance); break;
  }
}

// The card stays in its slot for the whole run: no detect edges.
void BSP_SD_DETECT_IRQHandler(uint32_t Instance) { (void)Instance; }

// Defaults that do nothing; a strong definition elsewhere in the program takes their place.
__attribute__((weak)) void BSP_SD_ReadCpltCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_WriteCpltCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_AbortCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_ErrorCallback(uint32_t) {}
__attribute__((weak)) void BSP_SD_DetectCallback(uint32_t, uint32_t) {}

}  // extern "C"
