// The HAL's own state, back at its reset values: what on the board lives in
// RAM the start-up code clears. A board that powers its chip up again
// without reloading the program (the simulated board) calls these.
#pragma once

namespace hal {

void coreReset();
void sdReset();

}  // namespace hal
