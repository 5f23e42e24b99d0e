// The host's stand-in for the device start-up code: the vector table, with a
// default handler for every vector the program leaves alone, put in place at
// power-on, before any of the program's static constructors run.
#include <string>

#include "sim/core/mcu.h"
#include "stm32h7xx.h"

extern "C" {

// Reached from every vector the program does not handle. On the board it runs
// a breakpoint, which without a debugger escalates to a hard fault where the
// core loops for good; the simulation stops and says so.
void Default_Handler(void) {
  sim::mcu().halt("interrupt " + std::to_string(sim::mcu().active_irq()) +
                  " has no handler of the program: the default handler's breakpoint "
                  "escalates to a hard fault");
}

#define WEAK_DEFAULT(name) __attribute__((weak)) void name(void) { Default_Handler(); }
WEAK_DEFAULT(NMI_Handler)
WEAK_DEFAULT(HardFault_Handler)
WEAK_DEFAULT(MemManage_Handler)
WEAK_DEFAULT(BusFault_Handler)
WEAK_DEFAULT(UsageFault_Handler)
WEAK_DEFAULT(SVC_Handler)
WEAK_DEFAULT(DebugMon_Handler)
WEAK_DEFAULT(PendSV_Handler)
WEAK_DEFAULT(SysTick_Handler)
WEAK_DEFAULT(DMA1_Stream0_IRQHandler)
WEAK_DEFAULT(DMA1_Stream1_IRQHandler)
WEAK_DEFAULT(DMA1_Stream2_IRQHandler)
WEAK_DEFAULT(EXTI9_5_IRQHandler)
WEAK_DEFAULT(USART1_IRQHandler)
WEAK_DEFAULT(USART2_IRQHandler)
WEAK_DEFAULT(RTC_Alarm_IRQHandler)
WEAK_DEFAULT(SDMMC1_IRQHandler)
#undef WEAK_DEFAULT

}  // extern "C"

namespace {

struct PowerOn {
  PowerOn() {
    auto& m = sim::mcu();
    m.set_vector(NonMaskableInt_IRQn, NMI_Handler);
    m.set_vector(HardFault_IRQn, HardFault_Handler);
    m.set_vector(MemoryManagement_IRQn, MemManage_Handler);
    m.set_vector(BusFault_IRQn, BusFault_Handler);
    m.set_vector(UsageFault_IRQn, UsageFault_Handler);
    m.set_vector(SVCall_IRQn, SVC_Handler);
    m.set_vector(DebugMonitor_IRQn, DebugMon_Handler);
    m.set_vector(PendSV_IRQn, PendSV_Handler);
    m.set_vector(SysTick_IRQn, SysTick_Handler);
    m.set_vector(DMA1_Stream0_IRQn, DMA1_Stream0_IRQHandler);
    m.set_vector(DMA1_Stream1_IRQn, DMA1_Stream1_IRQHandler);
    m.set_vector(DMA1_Stream2_IRQn, DMA1_Stream2_IRQHandler);
    m.set_vector(EXTI9_5_IRQn, EXTI9_5_IRQHandler);
    m.set_vector(USART1_IRQn, USART1_IRQHandler);
    m.set_vector(USART2_IRQn, USART2_IRQHandler);
    m.set_vector(RTC_Alarm_IRQn, RTC_Alarm_IRQHandler);
    m.set_vector(SDMMC1_IRQn, SDMMC1_IRQHandler);
  }
};

// Power comes before reset: priority 102 runs after the chip itself (101) and
// ahead of every ordinary static constructor, so the firmware's constructors
// meet a powered board.
__attribute__((init_priority(102))) PowerOn power_on;

}  // namespace
