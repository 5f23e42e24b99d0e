#pragma once
#include "fake_state.h"
class RecoveryState : public FakeState {
 public:
  RecoveryState(std::string id, int32_t timeout) : FakeState(id, timeout, recovery) {}
};
