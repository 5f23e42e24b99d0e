#pragma once
#include "fake_state.h"
class InitPlatformState : public FakeState {
 public:
  InitPlatformState(std::string id, int32_t timeout) : FakeState(id, timeout, initPlatform) {}
};
