// The external interrupt controller: GPIO input edges to interrupt lines.
// A line is routed from one port's pin of the same number and armed for
// rising and/or falling edges by the GPIO set-up in interrupt mode. An armed
// edge latches the line's pending bit and pends the line's NVIC interrupt;
// the handler clears the bit.
#pragma once

#include <cstdint>

#include "sim/core/device.h"

namespace sim {

class Exti {
 public:
  static constexpr int kLines = 16;

  void configure(int line, char port, bool rising, bool falling);
  // The GPIO set-up of pins in an interrupt mode arms their lines; other
  // modes leave the lines as they are.
  void configure_from_gpio(char port, std::uint32_t pin_mask, std::uint32_t gpio_mode);
  void disarm(int line);
  bool armed(int line) const;
  bool rising(int line) const { return valid(line) && lines_[line].rising; }
  bool falling(int line) const { return valid(line) && lines_[line].falling; }

  // An input pin changed level (models of things wired to pins call this).
  void pin_changed(char port, int pin, bool level);

  bool pending(int line) const { return valid(line) && lines_[line].pending; }
  void clear_pending(int line) {
    if (valid(line)) lines_[line].pending = false;
  }
  std::uint32_t edges_taken(int line) const { return valid(line) ? lines_[line].edges : 0; }

  // The NVIC interrupt a line raises.
  static int irq_of(int line);

  void describe(FieldList& f) { f("lines", lines_); }
  void reset(const Reset& r) {
    if (r.phase == ResetPhase::reset) *this = Exti{};
  }

 private:
  struct Line {
    char port = 0;
    bool rising = false, falling = false, pending = false;
    std::uint32_t edges = 0;
    void describe(FieldList& f) {
      f("port", port);
      f("rising", rising);
      f("falling", falling);
      f("pending", pending);
      f("edges", edges);
    }
  };
  static bool valid(int line) { return line >= 0 && line < kLines; }
  Line lines_[kLines];
};

Exti& exti();

}  // namespace sim
