// The main module's tick handler stands in here: these tests link the
// program's interrupt handlers but not its main module.
#include "stm32h7xx_hal.h"

extern "C" void SysTick_Handler(void) { HAL_IncTick(); }
