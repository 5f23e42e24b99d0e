// The kit's LEDs on the simulated board.
#include "sim/periph/board.h"
#include "sim/periph/probes.h"
#include "stm32h7b3i_discovery.h"

namespace {
// Only LED2 and LED3 are accepted, and every public call checks this before it indexes the board's
// per-LED arrays; any other value gets BSP_ERROR_WRONG_PARAM.
bool valid(Led_TypeDef led) { return led == LED2 || led == LED3; }
void set(Led_TypeDef led, bool on) {
  auto& b = sim::board();
  // Writing the state the LED already has returns early, so led_changes counts only real
  // transitions and the probe never sees a repeated level.
  if (b.led_on[led] == on) return;
  ++b.led_changes;
  b.led_on[led] = on;
  // LED2 is reported on the blue probe and LED3 on the red one.
  sim::probe(led == LED2 ? sim::Probe::led_blue : sim::Probe::led_red, on);
}
}  // namespace

extern "C" {

int32_t BSP_LED_Init(Led_TypeDef Led) {
  if (!valid(Led)) return BSP_ERROR_WRONG_PARAM;
  // Init always leaves the LED off, even if it was lit before.
  sim::board().led_initialised[Led] = true;
  set(Led, false);
  return BSP_ERROR_NONE;
}

int32_t BSP_LED_DeInit(Led_TypeDef Led) {
  if (!valid(Led)) return BSP_ERROR_WRONG_PARAM;
  set(Led, false);
  // The LED is switched off before the flag is cleared. Afterwards On and Toggle do nothing until
  // Init runs again.
  sim::board().led_initialised[Led] = false;
  return BSP_ERROR_NONE;
}

// An LED whose pin was never made an output stays dark, as on the board.
int32_t BSP_LED_On(Led_TypeDef Led) {
  if (!valid(Led)) return BSP_ERROR_WRONG_PARAM;
  if (sim::board().led_initialised[Led]) set(Led, true);
  return BSP_ERROR_NONE;
}

// Off needs no initialisation check, because switching off a dark LED changes nothing.
int32_t BSP_LED_Off(Led_TypeDef Led) {
  if (!valid(Led)) return BSP_ERROR_WRONG_PARAM;
  set(Led, false);
  return BSP_ERROR_NONE;
}

int32_t BSP_LED_Toggle(Led_TypeDef Led) {
  if (!valid(Led)) return BSP_ERROR_WRONG_PARAM;
  // Toggle flips the lit state kept on the board, but only for an initialised LED.
  if (sim::board().led_initialised[Led]) set(Led, !sim::board().led_on[Led]);
  return BSP_ERROR_NONE;
}

int32_t BSP_LED_GetState(Led_TypeDef Led) {
  if (!valid(Led)) return BSP_ERROR_WRONG_PARAM;
  // Returns the lit state as 1 or 0. This comes from the board record rather than from the
  // initialised flag.
  return sim::board().led_on[Led] ? 1 : 0;
}

}  // extern "C"
