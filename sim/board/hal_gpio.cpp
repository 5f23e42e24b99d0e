// GPIO operations on the simulated board: pin set-ups are recorded, output
// latches kept per port.
#include "sim/periph/board.h"
#include "sim/periph/exti.h"
#include "stm32h7xx_hal.h"

namespace {
int portIndex(GPIO_TypeDef* p) {
  if (p == GPIOA) return 0;
  if (p == GPIOB) return 1;
  if (p == GPIOC) return 2;
  if (p == GPIOD) return 3;
  if (p == GPIOE) return 4;
  if (p == GPIOG) return 6;
  if (p == GPIOI) return 8;
  return -1;
}
}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* init) {
  sim::PinSetup s;
  const int i = portIndex(GPIOx);
  // An unmapped port is still recorded, as '?', so every call to HAL_GPIO_Init leaves a pin
  // set-up.
  s.port = i < 0 ? '?' : static_cast<char>('A' + i);
  s.pin_mask = init->Pin;
  s.mode = init->Mode;
  s.pull = init->Pull;
  s.speed = init->Speed;
  s.alternate = init->Alternate;
  sim::board().pins.push_back(s);
  // The EXTI lines are configured only for modelled ports.
  if (i >= 0) sim::exti().configure_from_gpio(s.port, init->Pin, init->Mode);
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t pin, GPIO_PinState state) {
  auto& b = sim::board();
  // Every call is counted, including writes to unmapped ports, because the count comes before the
  // port check.
  ++b.gpio_writes;
  const int i = portIndex(GPIOx);
  if (i < 0) return;
  // The latch is updated by mask. For example, latch 0x0001 set with pin 0x0004 becomes 0x0005,
  // and reset with pin 0x0001 becomes 0x0004; the result is then copied to ODR.
  if (state == GPIO_PIN_SET) b.gpio_out[i] = static_cast<uint16_t>(b.gpio_out[i] | pin);
  else b.gpio_out[i] = static_cast<uint16_t>(b.gpio_out[i] & ~pin);
  GPIOx->ODR = b.gpio_out[i];
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t pin) {
  // Reads the port's input register, not the gpio_out latch, so this works for any port. With
  // several pins in the mask it is SET if any of them is high.
  return (GPIOx->IDR & pin) ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t pin) {
  const int i = portIndex(GPIOx);
  if (i < 0) return;
  // The decision rests on the latch. If any pin in the mask is set, all of them are reset; for
  // example, mask 0x0003 with latch 0x0001 resets both pins.
  const bool on = (sim::board().gpio_out[i] & pin) != 0;
  HAL_GPIO_WritePin(GPIOx, pin, on ? GPIO_PIN_RESET : GPIO_PIN_SET);
}

}  // extern "C"
