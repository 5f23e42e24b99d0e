#pragma once
#include <cstdint>

// Mission state identifiers; one byte wherever they are stored.
enum StateNames : uint8_t {
  SMNotRunning = 0,
  initPlatform,
  initMission,
  test,
  preMissionDelay,
  recovery,
  initProfile,
  findNeutral,
  descend,
  park,
  anchor,
  startCPMode,
  deanchor,
  ascend,
  stopCPMode,
  surfaceOps,
  quit,
  numStates
};
