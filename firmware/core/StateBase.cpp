/*
 * Default hooks of a mission state and the standard engineering-log lines at its start and end.
 * Each default hook does nothing and names recovery as the next state. The entry and exit lines
 * are tab-separated (message ID, RTC timestamp, state label, text) and go to the logger. A failed
 * write is only reported on the console, never returned.
 */
#include "StateBase.h"

#include <iostream>

StateBase::StateBase(std::string label, int32_t timeout)
    : stateID(label),
      engMsgID("$stmch"),
      logger(Logger::getInstance()),
      mcuRTC(mcuRealTimeClock::getInstance()) {
  // Stored unsigned, so the -1 passed from the state table becomes 4294967295.
  stateTimeout = static_cast<uint32_t>(timeout);
}

void StateBase::doStateEntry() {}

void StateBase::doStateActions() {}

StateNames StateBase::checkEvents() { return recovery; }

StateNames StateBase::doStateExit(bool timeout) {
  (void)timeout;
  return recovery;
}

void StateBase::StdStateEntry() {
  // The platform's own entry comes before the log exists.
  if (stateID == "InitPlatform") return;
  const std::string text = engMsgID + "\t" + mcuRTC.getTimestamp().data() + "\t" + stateID +
                           "\t" + "Running StateBase::StdStateEnty()\r\n";
  const FRESULT res = logger.writeLineEng(text, 0, 1);
  if (res != FR_OK) {
    std::cout << "**ERROR: : Couldn't log state entry return: " << static_cast<int>(res) << std::endl;
  }
}

void StateBase::StdStateExit(bool timedOut) {
  const char* word = timedOut ? "true" : "false";
  const std::string text = engMsgID + "\t" + mcuRTC.getTimestamp().data() + "\t" + stateID +
                           "\tRunning StateBase::StdStateExit() timed out = " + word + "\r\n";
  const FRESULT res = logger.writeLineEng(text, 0, 1);
  if (res != FR_OK) {
    std::cout << "**ERROR: : Couldn't log state exit, return: " << static_cast<int>(res) << std::endl;
  }
}
