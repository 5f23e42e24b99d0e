// Shared by the driver tests: a powered board with the HAL tick running and
// the firmware's links set up, time that passes as the main loop lets it,
// and small helpers to read the drivers' byte buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/core/mcu.h"
#include "sim/instruments/scenario.h"
#include "sim/periph/uart_model.h"
#include "stm32h7xx_hal.h"

namespace linktest {

using sim::kMs;
using sim::kSec;
using sim::Nanos;

inline Nanos now() { return sim::mcu().now(); }
inline void pass(Nanos dt) { sim::mcu().advance_by(dt); }
inline void passUntil(Nanos t) { sim::mcu().advance_to(t); }

inline std::string text(const volatile uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(p[i]);
  return s;
}
inline std::string text(const uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}
// Up to the first zero byte.
inline std::string cstr(const uint8_t* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return text(p, len);
}
inline bool zeros(const uint8_t* p, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Calls op once per main-loop cycle (10 ms apart) until it returns 1 or the
// time is up; returns the last result and counts the calls.
template <class Op>
int everyCycle(Op op, Nanos limit, int* calls = nullptr) {
  const Nanos end = now() + limit;
  int n = 0;
  for (;;) {
    ++n;
    const int r = op();
    if (r == 1 || now() >= end) {
      if (calls) *calls = n;
      return r;
    }
    pass(10 * kMs);
  }
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::mcu().set_deadline(3 * 3600 * kSec);
    HAL_Init();
  }
};

}  // namespace linktest
