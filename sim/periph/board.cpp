#include "board.h"

#include "stm32h7xx.h"

// The chip's register blocks. Power-on values where the firmware reads them.
RCC_TypeDef hw_RCC{};
// Constant-initialised: these exist before any constructor runs, the
// firmware's included. SRDCR: voltage scale 3 after reset, and ready.
PWR_TypeDef hw_PWR{0, 0, 0, 0, 0, 0, PWR_SRDCR_VOSRDY};
GPIO_TypeDef hw_GPIOA{}, hw_GPIOB{}, hw_GPIOC{}, hw_GPIOD{}, hw_GPIOE{}, hw_GPIOG{}, hw_GPIOI{};
USART_TypeDef hw_USART1{}, hw_USART2{};
DMA_Stream_TypeDef hw_DMA1_Stream0{}, hw_DMA1_Stream1{};
DMA_Stream_TypeDef hw_DMA1_Stream2{};  // the CTD link's transmit stream
RTC_TypeDef hw_RTC{};
SDMMC_TypeDef hw_SDMMC1{};

namespace sim {

Board& board() {
  static Board b;
  return b;
}

}  // namespace sim
