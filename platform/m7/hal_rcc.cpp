// The STM32-only blocks on this board, kept minimal: the clock controller,
// power controller, GPIO ports and DMA streams have no silicon here, so their
// register blocks are plain memory with the reset values the firmware reads,
// and the HAL operations keep them as the chip would: oscillators report
// ready, the bus clocks follow the dividers, the supply configuration is
// taken once. LEDs are pins on GPIOG.
#include "board.h"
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
uint32_t supply = 0;
uint32_t apbDiv[4] = {1, 1, 1, 1};  // APB1, APB2, APB3, APB4
uint32_t ahbDiv = 1;

uint32_t apb(uint32_t field) { return field < 4 ? 1U : 1U << (field - 3); }
uint32_t ahb(uint32_t field) {
  static const uint32_t d[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return field < 8 ? 1U : d[field - 8];
}
}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* o) {
  const uint32_t t = o->OscillatorType;
  if (t & RCC_OSCILLATORTYPE_HSI) {
    if (o->HSIState == RCC_HSI_OFF) return HAL_ERROR;  // it runs the core
    hw_RCC.CR |= kCrHsiOn | kCrHsiRdy;
  }
  if (t & RCC_OSCILLATORTYPE_HSI48) {
    if (o->HSI48State != RCC_HSI48_OFF) hw_RCC.CR |= kCrHsi48On | kCrHsi48Rdy;
    else hw_RCC.CR &= ~(kCrHsi48On | kCrHsi48Rdy);
  }
  if (t & RCC_OSCILLATORTYPE_LSI) {
    if (o->LSIState != RCC_LSI_OFF) hw_RCC.CSR |= RCC_CSR_LSION | RCC_CSR_LSIRDY;
    else hw_RCC.CSR &= ~(RCC_CSR_LSION | RCC_CSR_LSIRDY);
  }
  if (t & RCC_OSCILLATORTYPE_LSE) {
    if (!(hw_PWR.CR1 & PWR_CR1_DBP)) return HAL_TIMEOUT;
    if (o->LSEState != RCC_LSE_OFF) hw_RCC.BDCR |= RCC_BDCR_LSEON;
    else hw_RCC.BDCR &= ~RCC_BDCR_LSEON;
  }
  if (o->PLL.PLLState == RCC_PLL_ON) {
    if (o->PLL.PLLM == 0 || o->PLL.PLLN < 4 || o->PLL.PLLP == 0) return HAL_ERROR;
    hw_RCC.PLLCKSELR = o->PLL.PLLSource | (o->PLL.PLLM << 4);
    hw_RCC.PLL1DIVR = (o->PLL.PLLN - 1) | ((o->PLL.PLLP - 1) << 9) | ((o->PLL.PLLQ - 1) << 16) |
                      ((o->PLL.PLLR - 1) << 24);
    hw_RCC.PLL1FRACR = o->PLL.PLLFRACN << 3;
    hw_RCC.CR |= kCrPll1On | kCrPll1Rdy;
  } else if (o->PLL.PLLState == RCC_PLL_OFF) {
    hw_RCC.CR &= ~(kCrPll1On | kCrPll1Rdy);
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* k, uint32_t FLatency) {
  if (FLatency > 15) return HAL_ERROR;
  if (k->ClockType & RCC_CLOCKTYPE_SYSCLK) {
    if (k->SYSCLKSource != RCC_SYSCLKSOURCE_HSI) return HAL_ERROR;  // the only source kept here
    ahbDiv = ahb((k->SYSCLKDivider >> 8) & 0xF);
  }
  if (k->ClockType & RCC_CLOCKTYPE_HCLK) ahbDiv *= ahb(k->AHBCLKDivider & 0xF);
  if (k->ClockType & RCC_CLOCKTYPE_D1PCLK1) apbDiv[2] = apb((k->APB3CLKDivider >> 4) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_PCLK1) apbDiv[0] = apb((k->APB1CLKDivider >> 4) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_PCLK2) apbDiv[1] = apb((k->APB2CLKDivider >> 8) & 7);
  if (k->ClockType & RCC_CLOCKTYPE_D3PCLK1) apbDiv[3] = apb((k->APB4CLKDivider >> 4) & 7);
  SystemCoreClock = kHsiHz;
  return HAL_InitTick(TICK_INT_PRIORITY);
}

uint32_t HAL_RCC_GetSysClockFreq(void) { return kHsiHz; }
uint32_t HAL_RCC_GetHCLKFreq(void) { return kHsiHz / ahbDiv; }
uint32_t HAL_RCC_GetPCLK1Freq(void) { return HAL_RCC_GetHCLKFreq() / apbDiv[0]; }
uint32_t HAL_RCC_GetPCLK2Freq(void) { return HAL_RCC_GetHCLKFreq() / apbDiv[1]; }

void HAL_RCCEx_GetPeriphCLKConfig(RCC_PeriphCLKInitTypeDef* p) {
  p->PeriphClockSelection |= RCC_PERIPHCLK_RTC;
  p->RTCClockSelection = hw_RCC.BDCR & RCC_BDCR_RTCSEL;
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* p) {
  if (p->PeriphClockSelection & RCC_PERIPHCLK_RTC) {
    if (!(hw_PWR.CR1 & PWR_CR1_DBP)) return HAL_TIMEOUT;
    const uint32_t want = p->RTCClockSelection & RCC_BDCR_RTCSEL;
    if ((hw_RCC.BDCR & RCC_BDCR_RTCSEL) != want) {
      const uint32_t keepLse = hw_RCC.BDCR & RCC_BDCR_LSEON;  // a backup-domain reset spares only this
      hw_RCC.BDCR = keepLse | want;
    }
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_PWREx_ConfigSupply(uint32_t SupplySource) {
  if (supplyTaken) return SupplySource == supply ? HAL_OK : HAL_ERROR;  // written once after power-on
  supplyTaken = true;
  supply = SupplySource;
  hw_PWR.CR3 = SupplySource;
  return HAL_OK;
}

void HAL_PWR_EnableBkUpAccess(void) { hw_PWR.CR1 |= PWR_CR1_DBP; }
void HAL_PWR_DisableBkUpAccess(void) { hw_PWR.CR1 &= ~PWR_CR1_DBP; }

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
