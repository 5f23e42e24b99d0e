#pragma once
#include <cstdint>

#include "StateBase.h"
#include "StateNames.h"
#include "StateVariables.h"

// The state table and transition variables of the main cycle.
extern StateBase* stateArray[numStates];
extern StateNames currentState;
extern StateNames nextState;
extern StateNames lastState;
extern StateVariables SV;

void initStateArray();
void checkPlatformHealth();
void Error_Handler(void);
uint64_t getSysTickCounter();
