/*
 * Hands a power cycle to the board's device list.
 */
#include "power.h"

namespace sim {

void power_cycle(const PowerCycle& how) { devices().power_cycle(how); }

}  // namespace sim
