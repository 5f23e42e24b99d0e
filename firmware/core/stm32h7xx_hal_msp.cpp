// The HAL's board hook: nothing to set up at this level.
#include "stm32h7xx_hal.h"

extern "C" void HAL_MspInit(void) {}
