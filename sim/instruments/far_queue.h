// What an instrument at the far end of a link has to send goes out in whole
// pieces (a sentence, a frame), one after the other once the line is free,
// its answers to the board ahead of what it sends on its own.
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "sim/periph/uart_model.h"

namespace sim {

inline void far_send_next(UartModel& link, std::deque<std::string>& answers, std::deque<std::string>& own) {
  if (link.far_busy()) return;
  std::deque<std::string>& q = !answers.empty() ? answers : own;
  if (q.empty()) return;
  const std::string s = std::move(q.front());
  q.pop_front();
  link.far_send(s);
}

}  // namespace sim
