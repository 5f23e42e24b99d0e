// Stand-ins for the mission states, so the main cycle can be driven by a
// script: each hook prints its name on the console, where it interleaves with
// the cycle's own lines in the order things happened.
#pragma once
#include <functional>
#include <iostream>
#include <string>

#include "StateBase.h"
#include "StateVariables.h"

struct FakeScript {
  // Successor named by checkEvents on the n-th actions call of a state.
  static std::function<StateNames(const std::string& id, int n, StateNames self)> events;
  // Extra work in the n-th actions call (for example raising the stop flag).
  static std::function<void(const std::string& id, int n)> actions;
};

class FakeState : public StateBase {
 public:
  FakeState(std::string id, int32_t timeout, StateNames self) : StateBase(id, timeout), self_(self) {}
  void doStateEntry() override { std::cout << stateID << ".entry" << std::endl; }
  void doStateActions() override {
    ++n_;
    std::cout << stateID << ".actions" << std::endl;
    if (FakeScript::actions) FakeScript::actions(stateID, n_);
  }
  StateNames checkEvents() override {
    std::cout << stateID << ".checkEvents" << std::endl;
    return FakeScript::events ? FakeScript::events(stateID, n_, self_) : self_;
  }
  StateNames doStateExit(bool timeout) override {
    std::cout << stateID << ".exit(" << (timeout ? "true" : "false") << ")" << std::endl;
    return self_;
  }
  uint32_t timeoutValue() const { return stateTimeout; }

 private:
  StateNames self_;
  int n_ = 0;
};
