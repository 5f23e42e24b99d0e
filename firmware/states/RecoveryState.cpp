#include "RecoveryState.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "Pubx.h"
#include "stm32h7xx_hal.h"

RecoveryState::RecoveryState(std::string stateid, int32_t timeout)
    : StateBase(stateid, timeout),
      gps1(GPS1::getInstance()),
      ctd1(CTD1::getInstance()),
      currentAction(getPosition),
      nextAction(getPosition),
      nextState(recovery),
      logger(Logger::getInstance()),
      mcuRTC(mcuRealTimeClock::getInstance()),
      SV(),
      currentFix() {
  std::cout << "\r\nRecoveryState constructor, state ID: " << stateid << ", timeout = " << timeout << std::endl;
}

void RecoveryState::doStateEntry() {
  std::cout << "Running Recovery doStateEntry()" << std::endl;
  StdStateEntry();
  currentAction = getPosition;
}

void RecoveryState::doStateActions() {
  static CTD::CTDSample ctdSample;
  switch (currentAction) {
    case getPosition:
      if (gps1.getPosition(currentFix) > 0) {
        const size_t len = pubx::textLength(currentFix.msg, 128);
        std::cout << "Recovery state gps1.getPosition msg: ";
        std::cout.write(reinterpret_cast<const char*>(currentFix.msg), static_cast<std::streamsize>(len));
        std::cout << std::endl;
        // A late answer to an earlier query, or a fragment of one, is not
        // the position: the next call of getPosition asks again.
        if (!pubx::isPosition(currentFix.msg, pubx::lineLength(currentFix.msg, 128))) {
          std::cout << "**Error: invalid GNSS position reply, requesting again" << std::endl;
          break;
        }
        std::cout << "Recovery next action: moving to finishGetPosition" << std::endl;
        nextAction = getPressure;
      }
      break;
    case getPressure: {
      ctd1.simGetPressure(ctdSample);
      const size_t len = static_cast<size_t>(std::find(ctdSample.msg, ctdSample.msg + sizeof ctdSample.msg, 0) - ctdSample.msg);
      std::cout << "CTD sim msg: \r\n";
      std::cout.write(reinterpret_cast<const char*>(ctdSample.msg), static_cast<std::streamsize>(len));
      std::cout << std::endl;
      HAL_Delay(1000);
      break;
    }
    case lastAction:
      std::cout << "Recovery action: lastAction" << std::endl;
      SV.setForceExit();
      break;
    default:
      std::cout << "**Error: Recovery unhandled action" << std::endl;
      break;
  }
  currentAction = nextAction;
}

StateNames RecoveryState::checkEvents() {
  if (currentAction == lastAction) {
    std::cout << "\r\nRecovery state at last action" << std::endl;
  }
  return recovery;
}

StateNames RecoveryState::doStateExit(bool timeout) {
  std::cout << "RecoveryState running doStateExit()" << std::endl;
  StdStateExit(timeout);
  return recovery;
}
