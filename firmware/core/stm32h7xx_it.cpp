// The program's exception and interrupt handlers, apart from the tick (with
// its counter in the main module) and the GNSS link (with its driver).
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

extern "C" {

void NMI_Handler(void) {}

// Faults stop the core here; sleeping keeps the loop well-defined.
void HardFault_Handler(void) {
  while (1) {
    __WFI();
  }
}

void MemManage_Handler(void) {
  while (1) {
    __WFI();
  }
}

void BusFault_Handler(void) {
  while (1) {
    __WFI();
  }
}

void UsageFault_Handler(void) {
  while (1) {
    __WFI();
  }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void EXTI9_5_IRQHandler(void) { BSP_SD_DETECT_IRQHandler(0); }

void SDMMC1_IRQHandler(void) { BSP_SD_IRQHandler(0); }

}  // extern "C"
