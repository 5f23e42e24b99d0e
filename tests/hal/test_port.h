// A board port for the HAL's own tests: registers as plain memory, a card
// whose transfers the test steers, nothing that moves time.
#pragma once
#include <cstdint>

namespace testport {

struct Card {
  bool completesInsideStart = false;  // the completion interrupt comes before the start returns
  int reads = 0;
  int writes = 0;
};
Card& card();
void reset();

}  // namespace testport
