// The host's stand-in for the device start-up code: the vector table, with a
// default handler for every vector the program leaves alone, put in place at
// power-on, before any of the program's static constructors run, and again at
// every power cycle of the simulated board. The host layer's own state in RAM
// registers as devices of its own beside it (hal_state.cpp).
#include <string>

#include "sim/core/device.h"
#include "sim/core/mcu.h"
#include "sim/core/start_order.h"
#include "stm32h7xx.h"

// Every vector the host's table fills: its interrupt number and handler.
#define HOST_VECTORS(X)                            \
  X(NonMaskableInt_IRQn, NMI_Handler)              \
  X(HardFault_IRQn, HardFault_Handler)             \
  X(MemoryManagement_IRQn, MemManage_Handler)      \
  X(BusFault_IRQn, BusFault_Handler)               \
  X(UsageFault_IRQn, UsageFault_Handler)           \
  X(SVCall_IRQn, SVC_Handler)                      \
  X(DebugMonitor_IRQn, DebugMon_Handler)           \
  X(PendSV_IRQn, PendSV_Handler)                   \
  X(SysTick_IRQn, SysTick_Handler)                 \
  X(DMA1_Stream0_IRQn, DMA1_Stream0_IRQHandler)    \
  X(DMA1_Stream1_IRQn, DMA1_Stream1_IRQHandler)    \
  X(DMA1_Stream2_IRQn, DMA1_Stream2_IRQHandler)    \
  X(EXTI9_5_IRQn, EXTI9_5_IRQHandler)              \
  X(USART1_IRQn, USART1_IRQHandler)                \
  X(USART2_IRQn, USART2_IRQHandler)                \
  X(RTC_Alarm_IRQn, RTC_Alarm_IRQHandler)          \
  X(SDMMC1_IRQn, SDMMC1_IRQHandler)

extern "C" {

// Reached from every vector the program does not handle. On the board it runs
// a breakpoint, which without a debugger escalates to a hard fault where the
// core loops for good; the simulation stops and says so.
void Default_Handler(void) {
  sim::mcu().halt("interrupt " + std::to_string(sim::mcu().active_irq()) +
                  " has no handler of the program: the default handler's breakpoint "
                  "escalates to a hard fault");
}

#define WEAK_DEFAULT(irq, name) __attribute__((weak)) void name(void) { Default_Handler(); }
HOST_VECTORS(WEAK_DEFAULT)
#undef WEAK_DEFAULT

}  // extern "C"

namespace {

struct Vector {
  int irq;
  void (*handler)();
};

#define VECTOR_ENTRY(irq, name) {irq, name},
const Vector kVectors[] = {HOST_VECTORS(VECTOR_ENTRY)};
#undef VECTOR_ENTRY

// What the board holds at power-on before the program's first instruction:
// the vector table in flash. The table itself is the core's state.
struct StartUp {
  StartUp() { put_vectors(); }
  static void put_vectors() {
    for (const Vector& v : kVectors) sim::mcu().set_vector(v.irq, v.handler);
  }
  void describe(sim::FieldList&) {}
  void reset(const sim::Reset& r) {
    if (r.phase == sim::ResetPhase::start) put_vectors();
  }
};

// Power comes before reset: after the chip and its devices and ahead of every
// ordinary static constructor, so the firmware's constructors meet a powered
// board.
__attribute__((init_priority(sim::kStartPowerOn))) StartUp start_up;
__attribute__((init_priority(sim::kStartPowerOn))) const sim::Device start_up_device("start-up", start_up);

}  // namespace
