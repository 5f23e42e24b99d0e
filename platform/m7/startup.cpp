// Reset and the vector table of the board image: the FPU comes on before any
// floating-point instruction, then .data is copied, .bss zeroed, the stack
// painted for the watermark, SystemInit run, the static constructors run in
// link order, and main called; its status ends the emulator through exit.
#include <cstdint>
#include <cstdlib>

#include "board.h"

extern "C" {
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
extern uint32_t __stack_limit[], _estack[];
int main(void);
void __libc_init_array(void);
void SystemInit(void);
void board_reset(void) __attribute__((noreturn, used));

// What the C runtime's start files would give: no _init work of our own, and
// the handle that registered destructors name their module by.
void _init(void) {}
void _fini(void) {}
void* __dso_handle = nullptr;

// Every vector the program leaves alone. On silicon the breakpoint halts
// under a debugger; without one it escalates to a hard fault.
void Default_Handler(void) { __asm__ volatile("bkpt 0"); }

#define WEAK_DEFAULT(name) void name(void) __attribute__((weak, alias("Default_Handler")));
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

// The FPU's coprocessors 10 and 11 get full access before the compiler's
// code may touch a floating-point register; nothing here uses the stack.
__attribute__((naked, noreturn)) void Reset_Handler(void) {
  __asm__ volatile(
      "ldr r0, =0xE000ED88\n"
      "ldr r1, [r0]\n"
      "orr r1, r1, #(0xF << 20)\n"
      "str r1, [r0]\n"
      "dsb\n"
      "isb\n"
      "b board_reset\n");
}
}  // extern "C"

namespace {
using Handler = void (*)(void);
}

// The AN500 image has 32 external interrupt lines.
extern "C" __attribute__((section(".isr_vector"), used)) const Handler g_vectors[16 + 32] = {
    reinterpret_cast<Handler>(_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr, nullptr, nullptr, nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // 0, 1: UART0 (unused); 2, 3: UART1 (GNSS); 4, 5: UART2 (CTD)
    Default_Handler, Default_Handler, USART1_IRQHandler, USART1_IRQHandler,
    USART2_IRQHandler, USART2_IRQHandler, Default_Handler, Default_Handler,
    // 8 .. 23: timers, UART overflow, Ethernet and the rest of the FPGA's lines
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    // 24 .. 29: the lines this board layer raises for the STM32's peripherals
    DMA1_Stream0_IRQHandler, DMA1_Stream1_IRQHandler, DMA1_Stream2_IRQHandler,
    EXTI9_5_IRQHandler, RTC_Alarm_IRQHandler, SDMMC1_IRQHandler,
    Default_Handler, Default_Handler,
};

namespace board {
constexpr uint32_t kStackPaint = 0x5AC3A53CU;

uint32_t stackHighWater() {
  const uint32_t* p = __stack_limit;
  while (p < _estack && *p == kStackPaint) ++p;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_estack) - reinterpret_cast<uintptr_t>(p));
}
}  // namespace board

extern "C" void board_reset(void) {
  uint32_t* sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  // Below the frames in use now: the rest of the reservation is painted.
  for (uint32_t* p = __stack_limit; p < sp - 16; ++p) *p = board::kStackPaint;
  for (uint32_t *src = _sidata, *dst = _sdata; dst < _edata;) *dst++ = *src++;
  for (uint32_t* dst = _sbss; dst < _ebss;) *dst++ = 0;
  SystemInit();
  __libc_init_array();
  exit(main());
}
