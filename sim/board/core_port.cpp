// The core port of the simulated board: SysTick, NVIC and MPU are the
// simulator's core (sim/core/mcu.h); a fault halts the simulation and says
// why.
#include <string>

#include "hal_port.h"
#include "profiler.h"
#include "sim/core/mcu.h"
#include "sim/periph/board.h"
#include "sim/periph/clock_tree.h"
#include "stm32h7xx_hal.h"

namespace halport {

// The halt message is what and why joined with no separator, so why has to carry its own leading
// space or punctuation.
[[noreturn]] void fault(const char* what, const char* why) { sim::mcu().halt(std::string(what) + why); }
// Only HAL initialisation leaves a mark on the board. The tick and delay hooks beside it do
// nothing here.
void halInitDone() { sim::board().hal_initialised = true; }
void tickCounted(uint32_t) {}
void delayStarts() {}

}  // namespace halport

extern "C" {

uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  // The reload value is TicksNumb - 1 and has to fit in 24 bits, so 1 to 0x1000000 ticks are
  // accepted. Zero and larger counts return 1, and the tick is not started.
  if (TicksNumb == 0 || TicksNumb - 1 > 0x00FFFFFFu) return 1;  // 24-bit reload
  // The multiplication is widened to Nanos before the division. For example, 280000 ticks with a
  // 280 MHz core gives 280000 * kSec / 280000000, which is one millisecond; any remainder is
  // truncated.
  const sim::Nanos period =
      static_cast<sim::Nanos>(TicksNumb) * sim::kSec / sim::clocks().core_hz();
  sim::mcu().systick_start(period);
  return 0;
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  sim::mcu().set_priority_grouping(PriorityGroup);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  sim::mcu().set_priority(IRQn, PreemptPriority, SubPriority);
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) { sim::mcu().enable_irq(IRQn); }
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) { sim::mcu().disable_irq(IRQn); }

// The CMSIS entry points drive the same core model as the HAL calls above.
void __NVIC_EnableIRQ(IRQn_Type IRQn) { sim::mcu().enable_irq(IRQn); }
void __NVIC_DisableIRQ(IRQn_Type IRQn) { sim::mcu().disable_irq(IRQn); }
void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  // The priority is passed as one raw value, unlike HAL_NVIC_SetPriority, which hands over preempt
  // and sub priority separately.
  sim::mcu().set_raw_priority(IRQn, priority);
}

void __WFI(void) { sim::mcu().wait_for_interrupt(); }
// The barrier instructions are no-ops here.
void __DSB(void) {}
void __ISB(void) {}
// Enabling interrupts clears PRIMASK and disabling sets it.
void __enable_irq(void) { sim::mcu().set_primask(false); }
void __disable_irq(void) { sim::mcu().set_primask(true); }

void __BKPT_impl(uint32_t value) {
  if (sim::board().debugger_attached) return;  // the debugger resumes past it
  sim::mcu().halt("breakpoint instruction (BKPT " + std::to_string(value) +
                  ") without a debugger: escalates to a hard fault and the core "
                  "stays in HardFault_Handler");
}

void HAL_MPU_Disable(void) {
  // Disabling the MPU also zeroes the stored control bits, so they don't outlive the disable.
  sim::board().mpu_enabled = false;
  sim::board().mpu_control = 0;
}

void HAL_MPU_Enable(uint32_t MPU_Control) {
  sim::board().mpu_enabled = true;
  sim::board().mpu_control = MPU_Control;
}

void HAL_MPU_ConfigRegion(MPU_Region_InitTypeDef* r) {
  // Only the low four bits of Number choose the record, so region 17 overwrites record 1.
  // rec.number still keeps the unmasked value.
  auto& rec = sim::board().mpu_region[r->Number & 15];
  rec.configured = true;
  rec.enable = r->Enable;
  rec.number = r->Number;
  rec.base = r->BaseAddress;
  rec.size = r->Size;
  rec.subregion_disable = r->SubRegionDisable;
  rec.tex = r->TypeExtField;
  rec.access = r->AccessPermission;
  rec.disable_exec = r->DisableExec;
  rec.shareable = r->IsShareable;
  rec.cacheable = r->IsCacheable;
  rec.bufferable = r->IsBufferable;
}

// Only records on the board that the profiler was started.
void InitializeInstrumentingProfiler(void) { sim::board().profiler_started = true; }

}  // extern "C"
