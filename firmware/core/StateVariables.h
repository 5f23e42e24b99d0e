#pragma once

// The program-wide stop flag: any holder may raise it, the main cycle ends
// the program once it sees it. It is never lowered.
class StateVariables {
 public:
  StateVariables() {}
  void setForceExit() { forceExit = true; }
  bool getForceExit() { return forceExit; }

 private:
  static bool forceExit;  // defined in the main module
};
