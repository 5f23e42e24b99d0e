/*
 * Declares the clock setup. HAL_RCC_OscConfig starts the oscillators and PLL1 named in an
 * RCC_OscInitTypeDef. HAL_RCC_ClockConfig then switches the system clock and sets the bus dividers
 * and flash wait states, so the source it switches to must already be running. The Get calls
 * report the resulting frequencies, and the gate macros turn on a peripheral's clock before its
 * registers are used.
 */
#pragma once
// Oscillators, PLL1, bus clocks, peripheral clock gates and the RTC clock.

typedef struct {
  // PLL1's P output is its input divided by PLLM, multiplied by PLLN and divided by PLLP. PLLRGE
  // must name the range the divided input falls in, and PLLFRACN adds a fraction to PLLN.
  uint32_t PLLState;
  uint32_t PLLSource;
  uint32_t PLLM;
  uint32_t PLLN;
  uint32_t PLLP;
  uint32_t PLLQ;
  uint32_t PLLR;
  uint32_t PLLRGE;
  uint32_t PLLVCOSEL;
  uint32_t PLLFRACN;
} RCC_PLLInitTypeDef;

typedef struct {
  // A mask of RCC_OSCILLATORTYPE_ values naming which oscillators the call configures.
  uint32_t OscillatorType;
  uint32_t HSEState;
  uint32_t LSEState;
  uint32_t HSIState;
  uint32_t HSICalibrationValue;
  uint32_t LSIState;
  uint32_t HSI48State;
  uint32_t CSIState;
  uint32_t CSICalibrationValue;
  RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
  // A mask of RCC_CLOCKTYPE_ values naming which of the system clock source and the dividers below
  // are set.
  uint32_t ClockType;
  uint32_t SYSCLKSource;
  uint32_t SYSCLKDivider;
  uint32_t AHBCLKDivider;
  uint32_t APB3CLKDivider;
  uint32_t APB1CLKDivider;
  uint32_t APB2CLKDivider;
  uint32_t APB4CLKDivider;
} RCC_ClkInitTypeDef;

typedef struct {
  // A mask of RCC_PERIPHCLK_ values; with RCC_PERIPHCLK_RTC set, RTCClockSelection picks the RTC's
  // source.
  uint64_t PeriphClockSelection;
  uint32_t RTCClockSelection;
} RCC_PeriphCLKInitTypeDef;

#define RCC_OSCILLATORTYPE_NONE 0x00U
#define RCC_OSCILLATORTYPE_HSE 0x01U
#define RCC_OSCILLATORTYPE_HSI 0x02U
#define RCC_OSCILLATORTYPE_LSE 0x04U
#define RCC_OSCILLATORTYPE_LSI 0x08U
#define RCC_OSCILLATORTYPE_CSI 0x10U
#define RCC_OSCILLATORTYPE_HSI48 0x20U

#define RCC_HSE_OFF 0x00U
#define RCC_LSE_OFF 0x00U
#define RCC_LSE_ON 0x01U
#define RCC_HSI_OFF 0x00U
#define RCC_HSI_ON 0x01U
#define RCC_HSI_DIV1 0x01U
#define RCC_HSICALIBRATION_DEFAULT 0x40U
#define RCC_LSI_OFF 0x00U
#define RCC_LSI_ON 0x01U
#define RCC_HSI48_OFF 0x00U
#define RCC_HSI48_ON 0x01U
#define RCC_CSI_OFF 0x00U
#define RCC_CSI_ON 0x01U

#define RCC_PLL_NONE 0x00U
#define RCC_PLL_OFF 0x01U
#define RCC_PLL_ON 0x02U
#define RCC_PLLSOURCE_HSI 0x00U
#define RCC_PLLSOURCE_CSI 0x01U
#define RCC_PLLSOURCE_HSE 0x02U
#define RCC_PLLSOURCE_NONE 0x03U
// For example, HSI at 64 MHz with PLLM of 4 gives a 16 MHz input, which takes RCC_PLL1VCIRANGE_3.
#define RCC_PLL1VCIRANGE_0 0x00U  // 1 to 2 MHz
#define RCC_PLL1VCIRANGE_1 0x04U  // 2 to 4 MHz
#define RCC_PLL1VCIRANGE_2 0x08U  // 4 to 8 MHz
#define RCC_PLL1VCIRANGE_3 0x0CU  // 8 to 16 MHz
#define RCC_PLL1VCOWIDE 0x00U
#define RCC_PLL1VCOMEDIUM 0x02U

#define RCC_CLOCKTYPE_SYSCLK 0x01U
#define RCC_CLOCKTYPE_HCLK 0x02U
#define RCC_CLOCKTYPE_D1PCLK1 0x04U
#define RCC_CLOCKTYPE_PCLK1 0x08U
#define RCC_CLOCKTYPE_PCLK2 0x10U
#define RCC_CLOCKTYPE_D3PCLK1 0x20U

#define RCC_SYSCLKSOURCE_HSI 0x00U
#define RCC_SYSCLKSOURCE_CSI 0x01U
#define RCC_SYSCLKSOURCE_HSE 0x02U
#define RCC_SYSCLKSOURCE_PLLCLK 0x03U
#define RCC_SYSCLK_DIV1 0x000U
#define RCC_SYSCLK_DIV2 0x800U
#define RCC_HCLK_DIV1 0x00U
#define RCC_HCLK_DIV2 0x08U
#define RCC_APB3_DIV1 0x00U
#define RCC_APB3_DIV2 0x40U
#define RCC_APB1_DIV1 0x00U
#define RCC_APB1_DIV2 0x40U
#define RCC_APB2_DIV1 0x000U
#define RCC_APB2_DIV2 0x400U
#define RCC_APB4_DIV1 0x00U
#define RCC_APB4_DIV2 0x40U

// Passed as the second argument of HAL_RCC_ClockConfig: the flash wait states needed at the new
// clock.
#define FLASH_LATENCY_0 0U
#define FLASH_LATENCY_1 1U
#define FLASH_LATENCY_2 2U
#define FLASH_LATENCY_3 3U

#define RCC_PERIPHCLK_RTC 0x00400000U
#define RCC_RTCCLKSOURCE_NO_CLK 0x000U
#define RCC_RTCCLKSOURCE_LSE 0x100U
#define RCC_RTCCLKSOURCE_LSI 0x200U
#define RCC_RTCCLKSOURCE_HSE_DIV2 0x10300U

extern "C" {
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
void HAL_RCCEx_GetPeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);
}

// Clock gates: set the enable bit, then read it back so the write has taken
// effect before the peripheral is touched.
#define RCC_GATE_ENABLE_(REG, BIT) \
  do {                              \
    __IO uint32_t tmpreg_;          \
    SET_BIT(RCC->REG, BIT);         \
    tmpreg_ = READ_BIT(RCC->REG, BIT); \
    UNUSED(tmpreg_);                \
  } while (0)
// Each enable sets the gate bit and reads it back through RCC_GATE_ENABLE_. USART1 sits on APB2
// and USART2 on APB1.
#define __HAL_RCC_GPIOA_CLK_ENABLE() RCC_GATE_ENABLE_(AHB4ENR, RCC_AHB4ENR_GPIOAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() RCC_GATE_ENABLE_(AHB4ENR, RCC_AHB4ENR_GPIOBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() RCC_GATE_ENABLE_(AHB4ENR, RCC_AHB4ENR_GPIOCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() RCC_GATE_ENABLE_(AHB4ENR, RCC_AHB4ENR_GPIODEN)
#define __HAL_RCC_GPIOE_CLK_ENABLE() RCC_GATE_ENABLE_(AHB4ENR, RCC_AHB4ENR_GPIOEEN)
#define __HAL_RCC_DMA1_CLK_ENABLE() RCC_GATE_ENABLE_(AHB1ENR, RCC_AHB1ENR_DMA1EN)
#define __HAL_RCC_USART1_CLK_ENABLE() RCC_GATE_ENABLE_(APB2ENR, RCC_APB2ENR_USART1EN)
#define __HAL_RCC_USART2_CLK_ENABLE() RCC_GATE_ENABLE_(APB1LENR, RCC_APB1LENR_USART2EN)
// Unlike the gates, the RTC enable and disable write the bit with no read-back.
#define __HAL_RCC_RTC_ENABLE() SET_BIT(RCC->BDCR, RCC_BDCR_RTCEN)
#define __HAL_RCC_RTC_DISABLE() CLEAR_BIT(RCC->BDCR, RCC_BDCR_RTCEN)
