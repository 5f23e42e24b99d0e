// The HAL's own state: what on the board lives in RAM the start-up code
// clears. A board that powers its chip up again without reloading the program
// (the simulated board) puts it back at its reset values; one that saves or
// compares its state reads it field by field, in plain types, so the HAL
// needs to know nothing of how the board keeps them.
#pragma once
#include <cstdint>

namespace hal {

void coreReset();
void sdReset();

// Is shown every field of the HAL's state, by name.
class StateFields {
 public:
  virtual void field(const char* name, volatile uint32_t& value) = 0;
  virtual void field(const char* name, volatile bool& value) = 0;

 protected:
  ~StateFields() = default;
};

// The tick, its priority and the core clock.
void describeCore(StateFields& f);
// The SD handle's state.
void describeSd(StateFields& f);

}  // namespace hal
