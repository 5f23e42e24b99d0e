// The clock port of this board and its STM32-only blocks, kept minimal: the
// clock controller, power controller, GPIO ports and DMA streams have no
// silicon here, so their register blocks are plain memory with the reset
// values the firmware reads, kept as the chip would: oscillators report
// ready, the bus clocks follow the dividers, the supply configuration is
// taken once. LEDs are pins on GPIOG.
#include "board.h"
#include "hal_port.h"
#include "stm32h7b3i_discovery.h"
#include "stm32h7xx_hal.h"

RCC_TypeDef hw_RCC = {};
// VOSRDY is up from reset: the regulator is ready at any scale here.
PWR_TypeDef hw_PWR = {0, 0, 0, 0, 0, 0, PWR_SRDCR_VOSRDY | (3UL << PWR_SRDCR_VOS_Pos)};
GPIO_TypeDef hw_GPIOA = {}, hw_GPIOB = {}, hw_GPIOC = {}, hw_GPIOD = {}, hw_GPIOE = {}, hw_GPIOG = {}, hw_GPIOI = {};
USART_TypeDef hw_USART1 = {}, hw_USART2 = {};
DMA_Stream_TypeDef hw_DMA1_Stream0 = {}, hw_DMA1_Stream1 = {}, hw_DMA1_Stream2 = {};
RTC_TypeDef hw_RTC = {};
SDMMC_TypeDef hw_SDMMC1 = {};

namespace {
constexpr uint32_t kHsiHz = 64'000'000U;
constexpr uint32_t kCrHsiOn = 1U << 0, kCrHsiRdy = 1U << 2, kCrHsi48On = 1U << 12, kCrHsi48Rdy = 1U << 13;
constexpr uint32_t kCrPll1On = 1U << 24, kCrPll1Rdy = 1U << 25;
bool supplyTaken = false;
halport::BusDividers dividers;
}  // namespace

namespace halport {

HAL_StatusTypeDef rccOscillator(Osc osc, uint32_t state) {
  const bool on = state != 0;
  if (osc == Osc::hsi) {
    if (!on) return HAL_ERROR;  // it runs the core
    hw_RCC.CR |= kCrHsiOn | kCrHsiRdy;
  } else if (osc == Osc::hsi48) {
    if (on) hw_RCC.CR |= kCrHsi48On | kCrHsi48Rdy;
    else hw_RCC.CR &= ~(kCrHsi48On | kCrHsi48Rdy);
  }
  return HAL_OK;
}

HAL_StatusTypeDef rccPll(const RCC_PLLInitTypeDef& pll) {
  if (pll.PLLState != RCC_PLL_ON) {
    hw_RCC.CR &= ~(kCrPll1On | kCrPll1Rdy);
    return HAL_OK;
  }
  if (pll.PLLM == 0 || pll.PLLN < 4 || pll.PLLP == 0) return HAL_ERROR;
  hw_RCC.PLLCKSELR = pll.PLLSource | (pll.PLLM << 4);
  hw_RCC.PLL1DIVR = (pll.PLLN - 1) | ((pll.PLLP - 1) << 9) | ((pll.PLLQ - 1) << 16) | ((pll.PLLR - 1) << 24);
  hw_RCC.PLL1FRACR = pll.PLLFRACN << 3;
  hw_RCC.CR |= kCrPll1On | kCrPll1Rdy;
  return HAL_OK;
}

uint32_t rccSysclkSource() { return RCC_SYSCLKSOURCE_HSI; }
BusDividers rccDividers() { return dividers; }

HAL_StatusTypeDef rccSwitch(uint32_t source, const BusDividers& d, uint32_t) {
  if (source != RCC_SYSCLKSOURCE_HSI) return HAL_ERROR;  // the only source kept here
  dividers = d;
  return HAL_OK;
}

uint32_t rccCoreHz() { return kHsiHz / dividers.sys; }

bool pwrSupplyTaken(uint32_t* source) {
  *source = hw_PWR.CR3;
  return supplyTaken;
}

void pwrTakeSupply(uint32_t source) {
  supplyTaken = true;
  hw_PWR.CR3 = source;
}

}  // namespace halport

extern "C" {

// ---- GPIO: the port registers as the HAL would set them ----
void HAL_GPIO_Init(GPIO_TypeDef* port, GPIO_InitTypeDef* init) {
  for (uint32_t pin = 0; pin < 16; ++pin) {
    if (!(init->Pin & (1U << pin))) continue;
    const uint32_t mode = init->Mode & 3U;
    port->MODER = (port->MODER & ~(3U << (2 * pin))) | (mode << (2 * pin));
    port->PUPDR = (port->PUPDR & ~(3U << (2 * pin))) | ((init->Pull & 3U) << (2 * pin));
    port->OSPEEDR = (port->OSPEEDR & ~(3U << (2 * pin))) | ((init->Speed & 3U) << (2 * pin));
    if (mode == 2U) {
      auto& afr = port->AFR[pin >> 3];
      afr = (afr & ~(0xFU << (4 * (pin & 7)))) | ((init->Alternate & 0xFU) << (4 * (pin & 7)));
    }
  }
}

void HAL_GPIO_WritePin(GPIO_TypeDef* port, uint16_t pin, GPIO_PinState state) {
  if (state == GPIO_PIN_SET) port->ODR |= pin;
  else port->ODR &= ~static_cast<uint32_t>(pin);
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* port, uint16_t pin) {
  return (port->IDR & pin) ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* port, uint16_t pin) { port->ODR ^= pin; }

}  // extern "C"

// ---- LEDs: active low on PG2 (LED2, blue) and PG11 (LED3, red) ----
namespace {
uint16_t ledPin(Led_TypeDef led) { return led == LED2 ? GPIO_PIN_2 : GPIO_PIN_11; }
bool validLed(Led_TypeDef led) { return led == LED2 || led == LED3; }
}  // namespace

extern "C" {

int32_t BSP_LED_Init(Led_TypeDef Led) {
  if (!validLed(Led)) return BSP_ERROR_WRONG_PARAM;
  SET_BIT(RCC->AHB4ENR, RCC_AHB4ENR_GPIOGEN);
  GPIO_InitTypeDef gpio = {};
  gpio.Pin = ledPin(Led);
  gpio.Mode = GPIO_MODE_OUTPUT_PP;
  gpio.Pull = GPIO_PULLUP;
  gpio.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(GPIOG, &gpio);
  HAL_GPIO_WritePin(GPIOG, ledPin(Led), GPIO_PIN_SET);
  return BSP_ERROR_NONE;
}

int32_t BSP_LED_DeInit(Led_TypeDef Led) { return BSP_LED_Off(Led); }

int32_t BSP_LED_On(Led_TypeDef Led) {
  if (!validLed(Led)) return BSP_ERROR_WRONG_PARAM;
  HAL_GPIO_WritePin(GPIOG, ledPin(Led), GPIO_PIN_RESET);
  return BSP_ERROR_NONE;
}

int32_t BSP_LED_Off(Led_TypeDef Led) {
  if (!validLed(Led)) return BSP_ERROR_WRONG_PARAM;
  HAL_GPIO_WritePin(GPIOG, ledPin(Led), GPIO_PIN_SET);
  return BSP_ERROR_NONE;
}

int32_t BSP_LED_Toggle(Led_TypeDef Led) {
  if (!validLed(Led)) return BSP_ERROR_WRONG_PARAM;
  HAL_GPIO_TogglePin(GPIOG, ledPin(Led));
  return BSP_ERROR_NONE;
}

int32_t BSP_LED_GetState(Led_TypeDef Led) {
  if (!validLed(Led)) return BSP_ERROR_WRONG_PARAM;
  return HAL_GPIO_ReadPin(GPIOG, ledPin(Led)) == GPIO_PIN_RESET ? 1 : 0;
}

}  // extern "C"
