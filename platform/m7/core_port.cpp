// The core port of the emulated Cortex-M7: the core's own SysTick, NVIC and
// MPU do the work. Also the board's settings, its run limit and SystemInit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "profiler.h"
#include "hal_port.h"
#include "semihosting.h"
#include "stm32h7xx_hal.h"

extern "C" const void* const g_vectors[];
// The reservations of the link, as absolute symbols.
extern "C" char _Stack_Size[], _Min_Heap_Size[];

// An empty call at a tick the run names: in an instruction trace it marks
// where a measurement window begins.
extern "C" __attribute__((noinline)) void board_window_mark(void) { __asm__ volatile("" ::: "memory"); }

namespace board {

namespace {
Settings theSettings = {};
bool settingsRead = false;

// "image card=PATH run-ms=N": words after the program's own name.
void readSettings() {
  settingsRead = true;
  static char line[256];
  if (!semihosting::commandLine(line, sizeof line)) return;
  char* w = line;
  while (*w != '\0') {
    while (*w == ' ') ++w;
    char* end = w;
    while (*end != '\0' && *end != ' ') ++end;
    const char keep = *end;
    *end = '\0';
    if (std::strncmp(w, "card=", 5) == 0) {
      std::strncpy(theSettings.card, w + 5, sizeof theSettings.card - 1);
    } else if (std::strncmp(w, "run-ms=", 7) == 0) {
      theSettings.runLimitMs = static_cast<uint32_t>(std::strtoul(w + 7, nullptr, 10));
    } else if (std::strncmp(w, "mark-ms=", 8) == 0) {
      theSettings.markMs = static_cast<uint32_t>(std::strtoul(w + 8, nullptr, 10));
    }
    *end = keep;
    w = end;
  }
}
}  // namespace

const Settings& settings() {
  if (!settingsRead) readSettings();
  return theSettings;
}

int linesOf(IRQn_Type irq, int lines[2]) {
  switch (irq) {
    case USART1_IRQn: lines[0] = kUartRxIrq[1]; lines[1] = kUartRxIrq[1] + 1; return 2;
    case USART2_IRQn: lines[0] = kUartRxIrq[2]; lines[1] = kUartRxIrq[2] + 1; return 2;
    case DMA1_Stream0_IRQn: lines[0] = kIrqDma1Stream0; return 1;
    case DMA1_Stream1_IRQn: lines[0] = kIrqDma1Stream1; return 1;
    case DMA1_Stream2_IRQn: lines[0] = kIrqDma1Stream2; return 1;
    case EXTI9_5_IRQn: lines[0] = kIrqExti9_5; return 1;
    case RTC_Alarm_IRQn: lines[0] = kIrqRtcAlarm; return 1;
    case SDMMC1_IRQn: lines[0] = kIrqSdmmc1; return 1;
    default: return 0;
  }
}

void pend(int line) { nvic().ISPR[line >> 5] = 1U << (line & 31); }

namespace {
uint32_t markedAt = 0;
}

void checkRunLimit(uint32_t tickMs) {
  if (settings().markMs != 0 && markedAt == 0 && tickMs >= settings().markMs) {
    markedAt = tickMs;
    board_window_mark();
  }
  const uint32_t limit = settings().runLimitMs;
  if (limit == 0 || tickMs < limit) return;
  char text[200];
  const int n = std::snprintf(text, sizeof text,
                              "board: run ended at %lu ms; stack %lu of %lu bytes; heap %lu of %lu bytes; mark at %lu ms; "
                              "polled %lu characters, %lu us on the line\n",
                              static_cast<unsigned long>(tickMs), static_cast<unsigned long>(stackHighWater()),
                              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(_Stack_Size)),
                              static_cast<unsigned long>(heapHighWater()),
                              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(_Min_Heap_Size)),
                              static_cast<unsigned long>(markedAt), static_cast<unsigned long>(polledChars()),
                              static_cast<unsigned long>(polledLineUs()));
  semihosting::write(semihosting::errorConsole(), text, static_cast<size_t>(n));
  // A quiet point of the cycle: no file is open, so the card is whole.
  semihosting::exit(0);
}

}  // namespace board

extern "C" {

// Vector table at the start of the code, clock tree at its reset state; the
// FPU is already on (Reset_Handler).
void SystemInit(void) {
  board::scb().VTOR = reinterpret_cast<uint32_t>(g_vectors);
  hw_RCC.CR = (1U << 0) | (1U << 2);  // HSI on and ready, the rest off
  SystemCoreClock = 64'000'000;
  board::setCardDetect();
}

// The request counts cycles of the firmware's core clock; the emulated core
// runs at the board's own, so the reload keeps the period the firmware asked for.
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  const uint64_t reload = static_cast<uint64_t>(TicksNumb) * board::kCoreHz / SystemCoreClock;
  if (reload == 0 || reload - 1 > 0x00FFFFFFu) return 1;
  auto& st = board::systick();
  st.LOAD = static_cast<uint32_t>(reload - 1);
  st.VAL = 0;
  st.CTRL = 7;  // processor clock, interrupt, enable
  return 0;
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  auto& scb = board::scb();
  const uint32_t aircr = scb.AIRCR & ~(0xFFFF0000U | (7U << 8));
  scb.AIRCR = aircr | (0x5FAU << 16) | ((PriorityGroup & 7U) << 8);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  (void)SubPriority;  // four bits, all for pre-emption
  __NVIC_SetPriority(IRQn, PreemptPriority & 0xFU);
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) { __NVIC_EnableIRQ(IRQn); }
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) { __NVIC_DisableIRQ(IRQn); }

void __NVIC_EnableIRQ(IRQn_Type IRQn) {
  int lines[2];
  const int n = board::linesOf(IRQn, lines);
  for (int i = 0; i < n; ++i) board::nvic().ISER[lines[i] >> 5] = 1U << (lines[i] & 31);
}

void __NVIC_DisableIRQ(IRQn_Type IRQn) {
  int lines[2];
  const int n = board::linesOf(IRQn, lines);
  for (int i = 0; i < n; ++i) board::nvic().ICER[lines[i] >> 5] = 1U << (lines[i] & 31);
  __DSB();
  __ISB();
}

// Four priority bits, in the top of each byte as on the H7.
void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  const uint8_t value = static_cast<uint8_t>((priority << 4) & 0xFFU);
  if (static_cast<int>(IRQn) < 0) {
    board::scb().SHPR[(static_cast<uint32_t>(IRQn) & 0xFU) - 4U] = value;
    return;
  }
  int lines[2];
  const int n = board::linesOf(IRQn, lines);
  for (int i = 0; i < n; ++i) board::nvic().IPR[lines[i]] = value;
}

void __WFI(void) { __asm__ volatile("wfi" ::: "memory"); }
void __DSB(void) { __asm__ volatile("dsb 0xF" ::: "memory"); }
void __ISB(void) { __asm__ volatile("isb 0xF" ::: "memory"); }
void __enable_irq(void) { __asm__ volatile("cpsie i" ::: "memory"); }
void __disable_irq(void) { __asm__ volatile("cpsid i" ::: "memory"); }
void __BKPT_impl(uint32_t value) {
  (void)value;
  __asm__ volatile("bkpt 0");
}

// The core's own MPU.
void HAL_MPU_Disable(void) {
  __asm__ volatile("dmb 0xF" ::: "memory");
  board::scb().SHCSR &= ~(1U << 16);  // memory-management fault
  board::mpu().CTRL = 0;
}

void HAL_MPU_Enable(uint32_t MPU_Control) {
  board::mpu().CTRL = MPU_Control | 1U;
  board::scb().SHCSR |= 1U << 16;
  __DSB();
  __ISB();
}

void HAL_MPU_ConfigRegion(MPU_Region_InitTypeDef* r) {
  auto& m = board::mpu();
  m.RNR = r->Number;
  if (r->Enable == 0) {
    m.RBAR = 0;
    m.RASR = 0;
    return;
  }
  m.RBAR = r->BaseAddress;
  m.RASR = (static_cast<uint32_t>(r->DisableExec) << 28) | (static_cast<uint32_t>(r->AccessPermission) << 24) |
           (static_cast<uint32_t>(r->TypeExtField) << 19) | (static_cast<uint32_t>(r->IsShareable) << 18) |
           (static_cast<uint32_t>(r->IsCacheable) << 17) | (static_cast<uint32_t>(r->IsBufferable) << 16) |
           (static_cast<uint32_t>(r->SubRegionDisable) << 8) | (static_cast<uint32_t>(r->Size) << 1) |
           r->Enable;
}

// No profiling kit on this board.
void InitializeInstrumentingProfiler(void) {}

}  // extern "C"

namespace halport {

// A fault stops the core at a breakpoint, where the debugger finds it.
[[noreturn]] void fault(const char*, const char*) {
  for (;;) __asm__ volatile("bkpt 0");
}

void halInitDone() {}
void tickCounted(uint32_t tick) { board::uartTick(tick); }
// A delay is a quiet point of the main cycle, where a run may end.
void delayStarts() { board::checkRunLimit(HAL_GetTick()); }

}  // namespace halport
