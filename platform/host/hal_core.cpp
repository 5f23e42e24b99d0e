// HAL system, tick, NVIC and MPU operations on the simulated chip.
#include <cstdio>
#include <string>

#include "profiler.h"
#include "sim/core/device.h"
#include "sim/core/mcu.h"
#include "sim/core/start_order.h"
#include "sim/periph/board.h"
#include "sim/periph/clock_tree.h"
#include "stm32h7xx_hal.h"

extern "C" {

// Core clock in Hz. HAL_InitTick divides it by 1000 to get the SysTick reload, so the reset value
// of 64 MHz gives 64000 core cycles per tick. HAL_RCC_ClockConfig rewrites it after a clock
// change.
uint32_t SystemCoreClock = 64'000'000;  // HSI after reset

// Volatile so that the polling loop in HAL_Delay re-reads it on each pass while HAL_IncTick
// advances it. It wraps at 2^32, and the unsigned subtraction in HAL_Delay still gives the right
// elapsed count across the wrap.
static volatile uint32_t uwTick = 0;
// 16 lies outside the 0..15 range that HAL_InitTick accepts, so it cannot be mistaken for a
// configured priority.
static uint32_t uwTickPrio = 16;  // not yet set: above every real priority

}  // extern "C"

namespace {

// The HAL's tick and the core clock live in RAM the start-up code clears:
// back at their reset values at every power-on.
struct HalCoreState {
  void describe(sim::FieldList& f) {
    f("SystemCoreClock", SystemCoreClock);
    f("uwTick", uwTick);
    f("uwTickPrio", uwTickPrio);
  }
  // Only the start phase of a reset restores the reset values. Any other phase leaves the tick
  // count, clock and priority as they are.
  void reset(const sim::Reset& r) {
    if (r.phase != sim::ResetPhase::start) return;
    SystemCoreClock = 64'000'000;
    uwTick = 0;
    uwTickPrio = 16;
  }
};
HalCoreState halCoreState;
// The init_priority attribute fixes where this registration falls in static construction, at the
// power-on start stage.
__attribute__((init_priority(sim::kStartPowerOn))) const sim::Device halCoreDevice("HAL core", halCoreState);

}  // namespace

extern "C" {

// Grouping 4 is set first, so the tick priority is read as pure preemption priority. The tick runs
// before HAL_MspInit is called, so an override of HAL_MspInit can already use HAL_Delay. HAL_OK is
// returned whatever HAL_InitTick reports.
HAL_StatusTypeDef HAL_Init(void) {
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  HAL_InitTick(TICK_INT_PRIORITY);
  sim::board().hal_initialised = true;
  HAL_MspInit();
  return HAL_OK;
}

__attribute__((weak)) void HAL_MspInit(void) {}

// SysTick is started before the priority is checked. A TickPriority of 16 or more therefore
// returns HAL_ERROR with the tick already running and uwTickPrio unchanged.
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (SystemCoreClock == 0) return HAL_ERROR;
  if (HAL_SYSTICK_Config(SystemCoreClock / 1000U) != 0) return HAL_ERROR;
  if (TickPriority >= 16) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + 1; }

uint32_t HAL_GetTick(void) { return uwTick; }

// Example: Delay = 5 waits until 6 ticks have passed since tickstart. HAL_MAX_DELAY is not
// incremented because it would wrap to 0.
void HAL_Delay(uint32_t Delay) {
  const uint32_t tickstart = HAL_GetTick();
  uint32_t wait = Delay;
  // One more tick guarantees at least Delay whole milliseconds, whatever
  // part of the current millisecond has gone.
  if (wait < HAL_MAX_DELAY) wait += 1;
  while ((HAL_GetTick() - tickstart) < wait) sim::mcu().wait_for_interrupt();
}

uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  // The reload register holds TicksNumb - 1 in 24 bits, so 1..16,777,216 is accepted. 0 is refused
  // because TicksNumb - 1 would wrap. A return of 1 means failure, as in CMSIS.
  if (TicksNumb == 0 || TicksNumb - 1 > 0x00FFFFFFu) return 1;  // 24-bit reload
  // Converts the reload into a Nanos period, with kSec being one second. Example: 64000 ticks at a
  // 64 MHz core give 64000 * kSec / 64e6, which is one millisecond.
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

void __NVIC_EnableIRQ(IRQn_Type IRQn) { sim::mcu().enable_irq(IRQn); }
void __NVIC_DisableIRQ(IRQn_Type IRQn) { sim::mcu().disable_irq(IRQn); }
// Takes a raw priority value, unlike HAL_NVIC_SetPriority, which passes a preemption and
// sub-priority pair.
void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  sim::mcu().set_raw_priority(IRQn, priority);
}

void __WFI(void) { sim::mcu().wait_for_interrupt(); }
void __DSB(void) {}
void __ISB(void) {}
void __enable_irq(void) { sim::mcu().set_primask(false); }
void __disable_irq(void) { sim::mcu().set_primask(true); }

// With a debugger attached the call returns, as if the debugger had resumed. Otherwise the
// simulation halts with the reason.
void __BKPT_impl(uint32_t value) {
  if (sim::board().debugger_attached) return;  // the debugger resumes past it
  sim::mcu().halt("breakpoint instruction (BKPT " + std::to_string(value) +
                  ") without a debugger: escalates to a hard fault and the core "
                  "stays in HardFault_Handler");
}

void HAL_MPU_Disable(void) {
  sim::board().mpu_enabled = false;
  sim::board().mpu_control = 0;
}

void HAL_MPU_Enable(uint32_t MPU_Control) {
  sim::board().mpu_enabled = true;
  sim::board().mpu_control = MPU_Control;
}

// Number & 15 keeps the index within the 16 region slots, while rec.number keeps the unmasked
// value. A second call for the same slot overwrites the earlier record.
void HAL_MPU_ConfigRegion(MPU_Region_InitTypeDef* r) {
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

// Only sets the board flag.
void InitializeInstrumentingProfiler(void) { sim::board().profiler_started = true; }

}  // extern "C"
