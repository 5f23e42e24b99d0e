/*
 * Declares the board's LED calls with C linkage, each taking a Led_TypeDef index and returning an
 * int32_t, beside the BSP_ERROR_ status values.
 */
#pragma once
// Board support of the discovery kit: the user LEDs.
#include <cstdint>

typedef enum {
  LED2 = 0U,
  LED_BLUE = LED2,
  LED3 = 1U,
  LED_RED = LED3,
  // Sits after the last LED, so its value, 2, is the number of LEDs.
  LEDn
} Led_TypeDef;

#define BSP_ERROR_NONE 0
#define BSP_ERROR_NO_INIT -1
#define BSP_ERROR_WRONG_PARAM -2
#define BSP_ERROR_BUSY -3
#define BSP_ERROR_PERIPH_FAILURE -4
#define BSP_ERROR_COMPONENT_FAILURE -5
#define BSP_ERROR_UNKNOWN_FAILURE -6

extern "C" {
int32_t BSP_LED_Init(Led_TypeDef Led);
int32_t BSP_LED_DeInit(Led_TypeDef Led);
int32_t BSP_LED_On(Led_TypeDef Led);
int32_t BSP_LED_Off(Led_TypeDef Led);
int32_t BSP_LED_Toggle(Led_TypeDef Led);
int32_t BSP_LED_GetState(Led_TypeDef Led);
}
