// HAL system and tick operations: the millisecond count, its interrupt's
// set-up from the core clock, and the delay on it. The core's own SysTick,
// NVIC and MPU are the board's.
#include "hal_port.h"
#include "hal_reset.h"
#include "stm32h7xx_hal.h"

extern "C" {

uint32_t SystemCoreClock = 64'000'000;  // HSI after reset

static volatile uint32_t uwTick = 0;
static uint32_t uwTickPrio = 16;  // not yet set: above every real priority

}  // extern "C"

void hal::coreReset() {
  SystemCoreClock = 64'000'000;
  uwTick = 0;
  uwTickPrio = 16;
}

void hal::describeCore(StateFields& f) {
  f.field("SystemCoreClock", SystemCoreClock);
  f.field("uwTick", uwTick);
  f.field("uwTickPrio", uwTickPrio);
}

extern "C" {

HAL_StatusTypeDef HAL_Init(void) {
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  HAL_InitTick(TICK_INT_PRIORITY);
  halport::halInitDone();
  HAL_MspInit();
  return HAL_OK;
}

__attribute__((weak)) void HAL_MspInit(void) {}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (SystemCoreClock == 0) return HAL_ERROR;
  if (HAL_SYSTICK_Config(SystemCoreClock / 1000U) != 0) return HAL_ERROR;
  if (TickPriority >= 16) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) {
  uwTick = uwTick + 1;
  halport::tickCounted(uwTick);
}

uint32_t HAL_GetTick(void) { return uwTick; }

void HAL_Delay(uint32_t Delay) {
  halport::delayStarts();
  const uint32_t tickstart = HAL_GetTick();
  uint32_t wait = Delay;
  // One more tick guarantees at least Delay whole milliseconds, whatever
  // part of the current millisecond has gone.
  if (wait < HAL_MAX_DELAY) wait += 1;
  while ((HAL_GetTick() - tickstart) < wait) __WFI();
}

}  // extern "C"
