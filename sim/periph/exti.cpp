#include "exti.h"

#include "sim/core/mcu.h"
#include "sim/core/start_order.h"

namespace sim {

Exti& exti() {
  static Exti e;
  return e;
}

namespace {
__attribute__((init_priority(kStartDevices))) const Device exti_device("EXTI", exti());
}

void Exti::configure(int line, char port, bool rise, bool fall) {
  if (!valid(line)) return;
  Line& l = lines_[line];
  l.port = port;
  l.rising = rise;
  l.falling = fall;
}

void Exti::configure_from_gpio(char port, std::uint32_t pin_mask, std::uint32_t gpio_mode) {
  // GPIO mode word: bit 16 routes the pin to its line as an interrupt, bits
  // 20 and 21 choose the rising and falling edges.
  constexpr std::uint32_t kIt = 1u << 16, kRising = 1u << 20, kFalling = 1u << 21;
  if (!(gpio_mode & kIt)) return;
  for (int pin = 0; pin < kLines; ++pin)
    if (pin_mask & (1u << pin))
      configure(pin, port, (gpio_mode & kRising) != 0, (gpio_mode & kFalling) != 0);
}

void Exti::disarm(int line) {
  if (!valid(line)) return;
  lines_[line].rising = lines_[line].falling = false;
}

bool Exti::armed(int line) const {
  return valid(line) && (lines_[line].rising || lines_[line].falling);
}

void Exti::pin_changed(char port, int pin, bool level) {
  if (!valid(pin)) return;
  Line& l = lines_[pin];
  if (l.port != port || !(level ? l.rising : l.falling)) return;
  l.pending = true;
  ++l.edges;
  mcu().set_pending(irq_of(pin));
}

int Exti::irq_of(int line) {
  // EXTI0..4 have their own vectors (6..10); 5..9 share 23, 10..15 share 40.
  if (line <= 4) return 6 + line;
  if (line <= 9) return 23;
  return 40;
}

}  // namespace sim
